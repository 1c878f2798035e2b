// Montgomery arithmetic on the 52-bit multiply-add instructions of AVX-512 (IFMA), for processors
// that have them (available() tells, asked once at run time). Numbers below 2^4160 are 80 limbs of
// 52 bits, limb 0 least significant, and R = 2^4160. Products are "almost" Montgomery products:
// inputs below 2m give an output below 2m, so no step needs a final subtraction and only from_mont
// reduces fully. Every routine runs the same instructions whatever the values.
//
// ModContext picks this for exponentiation where it is available; the 64-bit kernels in
// bignum_limbs.h stay for everything else and where it is not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/bignum.h"

namespace olm {

class MontgomeryIfma {
 public:
  static constexpr size_t kLimbs = 80;
  using Limb = uint64_t;
  // An element: 80 normalised limbs (each below 2^52), 64-byte aligned for the vector loads.
  struct alignas(64) Elem {
    Limb v[kLimbs];
  };

  // True on a processor (and operating system) with AVX-512F and AVX-512 IFMA.
  static bool available();

  MontgomeryIfma() = default;
  ~MontgomeryIfma();
  MontgomeryIfma(const MontgomeryIfma&) = delete;
  MontgomeryIfma& operator=(const MontgomeryIfma&) = delete;

  // Prepares for the odd modulus m; false (and not ready) for an even m or without IFMA.
  bool init(const BigNum& m);
  bool ready() const { return ready_; }
  const BigNum& modulus() const { return modulus_; }
  const Elem& one() const { return one_; }  // R mod m

  // r = a * R mod m (below 2m) for a below m.
  void to_mont(Elem& r, const BigNum& a) const;
  // r = a / R mod m, fully reduced (below m), for a below 2m.
  void from_mont(BigNum& r, const Elem& a) const;
  // r = a * b / R mod m, below 2m for a and b below 2m; r may alias a or b.
  void mul(Elem& r, const Elem& a, const Elem& b) const;
  void sqr(Elem& r, const Elem& a) const { mul(r, a, a); }
  // out = table[index] for index < count, reading every entry whatever the index.
  static void lookup(Elem& out, const Elem* table, size_t count, size_t index);
  // r = base^e (Montgomery form in and out): fixed 5-bit windows over all 4096 bits of e, the same
  // products and table scans whatever e is.
  void pow(Elem& r, const Elem& base, const BigNum& e) const;

 private:
  BigNum modulus_{};
  Elem m_{};
  Elem r2_{};   // R^2 mod m
  Elem one_{};  // R mod m
  Limb minv_ = 0;  // -m^-1 mod 2^52
  bool ready_ = false;
};

// 52-bit limbs from and to a BigNum (the top limbs beyond 4096 bits zero / dropped).
void ifma_from_bignum(MontgomeryIfma::Elem& out, const BigNum& a);
void ifma_to_bignum(BigNum& out, const MontgomeryIfma::Elem& a);

}  // namespace olm
