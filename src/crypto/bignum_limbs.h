// 64-bit limb kernels behind BigNum and Montgomery arithmetic: 64 limbs make 4096 bits, limb 0
// least significant. Every routine runs the same instruction sequence whatever the values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/bignum.h"

namespace olm::limbs {

inline constexpr size_t kLimbs = 64;
using Limb = uint64_t;

inline void from_bignum(Limb out[kLimbs], const BigNum& a) {
  for (size_t i = 0; i < kLimbs; ++i) out[i] = Limb(a.w[2 * i]) | (Limb(a.w[2 * i + 1]) << 32);
}
inline void to_bignum(BigNum& out, const Limb in[kLimbs]) {
  for (size_t i = 0; i < kLimbs; ++i) {
    out.w[2 * i] = uint32_t(in[i]);
    out.w[2 * i + 1] = uint32_t(in[i] >> 32);
  }
}

// out (128 limbs) = a * b; out must not overlap a or b.
void mul(Limb out[2 * kLimbs], const Limb a[kLimbs], const Limb b[kLimbs]);
// Montgomery product r = a * b * 2^-4096 mod m, for a, b < m, m odd, minv = -m^-1 mod 2^64.
// r < m and may alias a or b.
void mont_mul(Limb r[kLimbs], const Limb a[kLimbs], const Limb b[kLimbs], const Limb m[kLimbs], Limb minv);
// Montgomery square r = a * a * 2^-4096 mod m.
void mont_sqr(Limb r[kLimbs], const Limb a[kLimbs], const Limb m[kLimbs], Limb minv);
// The kernels behind them: portable C++ and, on x86-64 processors with BMI2 and ADX, fully
// unrolled rows on two carry chains (have_adx() tells; elsewhere the _adx names run the portable ones).
void mont_mul_portable(Limb r[kLimbs], const Limb a[kLimbs], const Limb b[kLimbs], const Limb m[kLimbs],
                       Limb minv);
void mont_sqr_portable(Limb r[kLimbs], const Limb a[kLimbs], const Limb m[kLimbs], Limb minv);
void mont_mul_adx(Limb r[kLimbs], const Limb a[kLimbs], const Limb b[kLimbs], const Limb m[kLimbs], Limb minv);
void mont_sqr_adx(Limb r[kLimbs], const Limb a[kLimbs], const Limb m[kLimbs], Limb minv);
bool have_adx();
// Which kernel mont_mul and mont_sqr run: the processor's best (the default) or the portable one
// everywhere. A seam for tests that check both kernels.
enum class KernelChoice { best, portable };
void choose_kernel(KernelChoice choice);
// out = a - b; returns the borrow (0 or 1).
Limb sub(Limb out[kLimbs], const Limb a[kLimbs], const Limb b[kLimbs]);
// out = mask ? a : out, mask all ones or all zeros.
inline void select(Limb out[kLimbs], const Limb a[kLimbs], Limb mask) {
  for (size_t i = 0; i < kLimbs; ++i) out[i] = (a[i] & mask) | (out[i] & ~mask);
}

}  // namespace olm::limbs
