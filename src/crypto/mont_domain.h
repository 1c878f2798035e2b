// One face for the two Montgomery kernels, so that an exponentiation method is written once: the
// 64-bit kernels (Montgomery, every x86-64 and elsewhere) and the IFMA kernel (MontgomeryIfma).
// Each domain has an Elem, products, the Montgomery form of 1, conversions and a table lookup that
// reads every entry whatever the index.
#pragma once

#include <cstddef>

#include "crypto/bignum.h"
#include "crypto/mod_context.h"
#include "crypto/mont_ifma.h"
#include "crypto/random_pool.h"

namespace olm {

class Mont64Domain {
 public:
  struct Elem {
    limbs::Limb v[limbs::kLimbs];
  };
  explicit Mont64Domain(const Montgomery& m) : m_(m) {}
  void mul(Elem& r, const Elem& a, const Elem& b) const { m_.mul(r.v, a.v, b.v); }
  void sqr(Elem& r, const Elem& a) const { m_.sqr(r.v, a.v); }
  void one(Elem& r) const {
    for (size_t i = 0; i < limbs::kLimbs; ++i) r.v[i] = m_.one()[i];
  }
  void to_mont(Elem& r, const BigNum& a) const { m_.to_mont(r.v, a); }  // a below the modulus
  void from_mont(BigNum& r, const Elem& a) const { m_.from_mont(r, a.v); }
  static void lookup(Elem& out, const Elem* table, size_t count, size_t index) {
    for (size_t i = 0; i < limbs::kLimbs; ++i) out.v[i] = 0;
    for (size_t j = 0; j < count; ++j) {
      const limbs::Limb mask = limbs::Limb(0) - (((limbs::Limb(j) ^ limbs::Limb(index)) - 1) >> 63);
      for (size_t i = 0; i < limbs::kLimbs; ++i) out.v[i] |= table[j].v[i] & mask;
    }
  }

 private:
  const Montgomery& m_;
};

class IfmaDomain {
 public:
  using Elem = MontgomeryIfma::Elem;
  explicit IfmaDomain(const MontgomeryIfma& m) : m_(m) {}
  void mul(Elem& r, const Elem& a, const Elem& b) const { m_.mul(r, a, b); }
  void sqr(Elem& r, const Elem& a) const { m_.sqr(r, a); }
  void one(Elem& r) const { r = m_.one(); }
  void to_mont(Elem& r, const BigNum& a) const { m_.to_mont(r, a); }
  void from_mont(BigNum& r, const Elem& a) const { m_.from_mont(r, a); }
  static void lookup(Elem& out, const Elem* table, size_t count, size_t index) {
    MontgomeryIfma::lookup(out, table, count, index);
  }

 private:
  const MontgomeryIfma& m_;
};

template <class E>
void wipe_elems(E* e, size_t n) {
  fast_random_words(reinterpret_cast<uint32_t*>(e), n * sizeof(E) / sizeof(uint32_t));
}

}  // namespace olm
