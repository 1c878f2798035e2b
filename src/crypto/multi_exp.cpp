/*
 * Reduces both bases below the modulus, then computes b1^e1 * b2^e2 through the IFMA domain or the
 * 64-bit domain; when neither accepts the modulus, it makes two mod_exp calls and one product.
 */
#include "crypto/multi_exp.h"

#include "crypto/mod_context.h"
#include "crypto/mont_domain.h"

namespace olm {

// Example: e = 45 (101101) gives at[2] = 11 (bits 5 down to 2) and at[0] = 1, since 11 * 4 + 1 =
// 45.
void sliding_windows(std::array<uint8_t, 4096>& at, const BigNum& e) {
  at.fill(0);
  int bit = int(bit_length(e)) - 1;
  while (bit >= 0) {
    if (!test_bit(e, unsigned(bit))) {
      --bit;
      continue;
    }
    int low = std::max(bit - int(kSlidingWindowBits) + 1, 0);
    while (!test_bit(e, unsigned(low))) ++low;
    unsigned value = 0;
    for (int i = bit; i >= low; --i) value = (value << 1) | unsigned(test_bit(e, unsigned(i)));
    at[size_t(low)] = uint8_t(value);
    bit = low - 1;
  }
}

bool ModContext::mod_exp2_public(BigNum& out, const BigNum& b1, const BigNum& e1, const BigNum& b2,
                                 const BigNum& e2, const BigNum& modulus) {
  if (is_zero(modulus)) return false;
  BigNum r1{}, r2{};
  // exp2_public requires bases below the modulus.
  div_mod(nullptr, &r1, b1.w, modulus, kBigNumWords);
  div_mod(nullptr, &r2, b2.w, modulus, kBigNumWords);
  if (prepare_ifma(modulus)) {
    exp2_public(IfmaDomain(ifma_), out, r1, e1, r2, e2);
  } else if (prepare(modulus)) {
    exp2_public(Mont64Domain(mont_), out, r1, e1, r2, e2);
  } else {
    BigNum p1{}, p2{};
    mod_exp(p1, r1, e1, modulus);
    mod_exp(p2, r2, e2, modulus);
    mod_mul(out, p1, p2, modulus);
  }
  return true;
}

}  // namespace olm
