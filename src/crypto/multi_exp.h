// b1^e1 * b2^e2 for public numbers over either Montgomery domain (mont_domain.h): one run of
// squarings shared by both powers, with left-to-right sliding windows of up to 5 bits over odd
// powers. The products follow the exponents' bits, so this is only for values sent in the clear.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "crypto/bignum.h"

namespace olm {

inline constexpr unsigned kSlidingWindowBits = 5;

// For each bit position, the odd window value whose lowest bit sits there (0 for none).
void sliding_windows(std::array<uint8_t, 4096>& at, const BigNum& e);

// out = b1^e1 * b2^e2 mod m, for b1 and b2 below the domain's modulus.
template <class D>
void exp2_public(const D& d, BigNum& out, const BigNum& b1, const BigNum& e1, const BigNum& b2, const BigNum& e2) {
  using Elem = typename D::Elem;
  constexpr size_t kOdd = size_t(1) << (kSlidingWindowBits - 1);  // b, b^3, ..., b^31
  Elem t1[kOdd], t2[kOdd], sq, acc;
  auto odd_powers = [&d, &sq](Elem* t, const BigNum& b) {
    d.to_mont(t[0], b);
    d.sqr(sq, t[0]);
    for (size_t i = 1; i < kOdd; ++i) d.mul(t[i], t[i - 1], sq);
  };
  odd_powers(t1, b1);
  odd_powers(t2, b2);
  std::array<uint8_t, 4096> w1, w2;
  sliding_windows(w1, e1);
  sliding_windows(w2, e2);
  const unsigned top = std::max(bit_length(e1), bit_length(e2));
  d.one(acc);
  bool started = false;
  for (unsigned bit = top; bit-- > 0;) {
    if (started) d.sqr(acc, acc);
    if (w1[bit] != 0) {
      d.mul(acc, acc, t1[w1[bit] >> 1]);
      started = true;
    }
    if (w2[bit] != 0) {
      d.mul(acc, acc, t2[w2[bit] >> 1]);
      started = true;
    }
  }
  d.from_mont(out, acc);
}

}  // namespace olm
