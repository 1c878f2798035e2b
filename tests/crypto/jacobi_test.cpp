#include "crypto/jacobi.h"

#include <gtest/gtest.h>

#include <random>

#include "crypto/mod_context.h"
#include "crypto/prime_table.h"

namespace olm {
namespace {

// (a / n) for small numbers straight from the definition: the product of Legendre symbols of
// n's prime factors, each found by Euler's criterion.
int small_jacobi(uint64_t a, uint64_t n) {
  auto legendre = [](uint64_t x, uint64_t p) {
    x %= p;
    if (x == 0) return 0;
    uint64_t r = 1, b = x, e = (p - 1) / 2;
    while (e) {
      if (e & 1) r = r * b % p;
      b = b * b % p;
      e >>= 1;
    }
    return r == 1 ? 1 : -1;
  };
  int t = 1;
  for (uint64_t f = 3; n > 1; f += 2) {
    while (n % f == 0) {
      t *= legendre(a, f);
      n /= f;
    }
  }
  return t;
}

TEST(Jacobi, SmallNumbersMatchTheDefinition) {
  for (uint32_t n = 1; n < 200; n += 2) {
    for (uint32_t a = 0; a < 3 * n; ++a) {
      EXPECT_EQ(jacobi(BigNum::from_word(a), BigNum::from_word(n)), small_jacobi(a, n)) << a << " / " << n;
    }
  }
  EXPECT_EQ(jacobi(BigNum::from_word(3), BigNum::from_word(10)), 0);  // even n
}

// For a table prime the symbol is Euler's criterion: g^((p-1)/2) is 1 exactly when it says 1, and
// is_generator (which now asks the symbol) agrees with the exponentiation it replaces.
TEST(Jacobi, TablePrimesAgreeWithEulersCriterion) {
  std::mt19937_64 rng(77);
  for (size_t index : {0u, 42u, 359u}) {
    const BigNum& p = prime_table_entry(index);
    ASSERT_TRUE(is_table_prime(p));
    BigNum e = p;
    shift_right_one(e);
    BigNum p_minus_1 = p;
    p_minus_1.w[0] -= 1;
    std::vector<BigNum> values = {BigNum{}, BigNum::from_word(1), BigNum::from_word(2), BigNum::from_word(4),
                                  p_minus_1, p};
    for (int i = 0; i < 12; ++i) {
      BigNum g{};
      for (auto& w : g.w) w = uint32_t(rng());
      values.push_back(g);  // above p half the time: reduced first
    }
    for (const BigNum& g : values) {
      BigNum euler{};
      ASSERT_TRUE(mod_exp(euler, g, e, p));
      BigNum reduced{};
      div_mod(nullptr, &reduced, g.w, p, kBigNumWords);
      const int symbol = jacobi(reduced, p);
      EXPECT_EQ(symbol == 1, euler == BigNum::from_word(1));
      EXPECT_EQ(symbol == 0, euler == BigNum{});
      BigNum square{};
      mod_mul(square, g, g, p);
      const bool generator = !(square == BigNum::from_word(1)) && !(euler == BigNum::from_word(1));
      EXPECT_EQ(is_generator(g, p), generator);
    }
  }
  BigNum not_in_table = prime_table_entry(0);
  not_in_table.w[0] += 2;
  EXPECT_FALSE(is_table_prime(not_in_table));
}

}  // namespace
}  // namespace olm
