// Modular arithmetic on BigNums.
//
// Montgomery holds the values that depend on one odd modulus and works on numbers in Montgomery
// form (a * 2^4096 mod m) as 64 limbs of 64 bits. ModContext is what callers use: it keeps the
// Montgomery set-up for the modulus it last saw and reuses it while the modulus stays the same.
// Its exponentiation runs on the AVX-512 IFMA kernel (mont_ifma.h) where the processor has one.
// Each thread uses its own ModContext; nothing here is shared between contexts.
#pragma once

#include <cstdint>

#include "crypto/bignum.h"
#include "crypto/bignum_limbs.h"
#include "crypto/mont_ifma.h"

namespace olm {

class Montgomery {
 public:
  using Limb = limbs::Limb;
  static constexpr size_t kLimbs = limbs::kLimbs;

  Montgomery() = default;
  ~Montgomery();
  Montgomery(const Montgomery&) = delete;
  Montgomery& operator=(const Montgomery&) = delete;

  // Prepares for modulus m; false (and not ready) when m is even.
  bool init(const BigNum& m);
  bool ready() const { return ready_; }
  const BigNum& modulus() const { return modulus_; }
  const Limb* modulus_limbs() const { return m_; }
  const Limb* one() const { return one_; }  // 1 in Montgomery form
  Limb minv() const { return minv_; }       // -m^-1 mod 2^64

  // r = a in Montgomery form; a must be below the modulus.
  void to_mont(Limb r[kLimbs], const BigNum& a) const;
  void from_mont(BigNum& r, const Limb a[kLimbs]) const;
  // r = a * b / 2^4096 mod m; a, b below m; r may alias a or b.
  void mul(Limb r[kLimbs], const Limb a[kLimbs], const Limb b[kLimbs]) const;
  void sqr(Limb r[kLimbs], const Limb a[kLimbs]) const;
  // r = 2a mod m (a below m). Branch-free.
  void dbl(Limb r[kLimbs], const Limb a[kLimbs]) const;
  // r = base^e with base and r in Montgomery form. Fixed windows over all 4096 exponent bits: the
  // same squarings, multiplications and table scans whatever e is.
  void pow(Limb r[kLimbs], const Limb base[kLimbs], const BigNum& e) const;

 private:
  BigNum modulus_{};
  Limb m_[kLimbs] = {};
  Limb r2_[kLimbs] = {};   // 2^8192 mod m
  Limb one_[kLimbs] = {};  // 2^4096 mod m
  Limb minv_ = 0;          // -m^-1 mod 2^64
  bool ready_ = false;
};

class ModContext {
 public:
  ModContext() = default;
  ModContext(const ModContext&) = delete;
  ModContext& operator=(const ModContext&) = delete;

  // out = base^exponent mod modulus. False when the modulus is zero.
  bool mod_exp(BigNum& out, const BigNum& base, const BigNum& exponent, const BigNum& modulus);
  // out = b1^e1 * b2^e2 mod modulus for public numbers only: one run of squarings shared by both
  // powers, with sliding windows whose products follow the exponents' bits (so the time depends on
  // them). False when the modulus is zero. Defined in multi_exp.cpp.
  bool mod_exp2_public(BigNum& out, const BigNum& b1, const BigNum& e1, const BigNum& b2, const BigNum& e2,
                       const BigNum& modulus);
  // out = a * b mod modulus. False when the modulus is zero.
  bool mod_mul(BigNum& out, const BigNum& a, const BigNum& b, const BigNum& modulus);
  // out = a^-1 mod modulus; true iff gcd(a, modulus) = 1 (out is then below the modulus).
  bool mod_inverse(BigNum& out, const BigNum& a, const BigNum& modulus);
  // True iff g^2 mod p != 1 and g^((p-1)/2) mod p != 1 (p odd). For a table prime the second
  // test is the Jacobi symbol, whose time depends on g: only for public g and p.
  bool is_generator(const BigNum& g, const BigNum& p);

 private:
  // Montgomery set-up for an odd modulus, kept while the modulus repeats.
  bool prepare(const BigNum& modulus);
  // The same for the IFMA kernel; false where the processor lacks it or the modulus is even.
  bool prepare_ifma(const BigNum& modulus);
  Montgomery mont_;
  MontgomeryIfma ifma_;
};

// The same operations on a context of their own (set-up on every call).
bool mod_exp(BigNum& out, const BigNum& base, const BigNum& exponent, const BigNum& modulus);
bool mod_mul(BigNum& out, const BigNum& a, const BigNum& b, const BigNum& modulus);
bool mod_inverse(BigNum& out, const BigNum& a, const BigNum& modulus);
bool is_generator(const BigNum& g, const BigNum& p);

}  // namespace olm
