// The two-power pass (public numbers) and the fixed-base comb (secret exponents), each on both
// Montgomery domains, against plain exponentiation.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crypto/fixed_base.h"
#include "crypto/mod_context.h"
#include "crypto/mont_domain.h"
#include "crypto/multi_exp.h"
#include "crypto/prime_table.h"

namespace olm {
namespace {

std::mt19937_64& rng() {
  // A fixed seed, so operands repeat on every run.
  static std::mt19937_64 gen(586);
  return gen;
}

BigNum random_number(size_t words = kBigNumWords) {
  BigNum n{};
  for (size_t i = 0; i < words; ++i) n.w[i] = uint32_t(rng()());
  return n;
}

BigNum below(const BigNum& m) {
  BigNum r{};
  const BigNum n = random_number();
  div_mod(nullptr, &r, n.w, m, kBigNumWords);
  return r;
}

BigNum minus_one(const BigNum& m) {
  BigNum r = m;
  sub(r, r, BigNum::from_word(1));
  return r;
}

// Returns a number with only the given bit set; bit must be below 4096.
BigNum single_bit(unsigned bit) {
  BigNum n{};
  n.w[bit / 32] = 1u << (bit % 32);
  return n;
}

BigNum all_ones() {
  BigNum n{};
  for (auto& w : n.w) w = ~0u;
  return n;
}

// Exponents that reach every corner of the windows and of the comb's rows and columns.
std::vector<BigNum> exponents(const BigNum& m) {
  return {random_number(),  random_number(),          BigNum{},         BigNum::from_word(1), all_ones(),
          minus_one(m),     single_bit(4095),         single_bit(585),  single_bit(586),      single_bit(4101 - 6),
          random_number(3), BigNum::from_word(0x1F)};
}

std::vector<BigNum> bases(const BigNum& m) {
  // Besides two random values below m, the bases include 0, 1 and m - 1.
  return {below(m), BigNum{}, BigNum::from_word(1), minus_one(m), below(m)};
}

class ExpMethods : public ::testing::TestWithParam<bool> {
 protected:
  // Runs f with the domain under test (the IFMA one only where the processor has it).
  template <class F>
  void with_domain(const BigNum& m, F f) {
    // true runs the IFMA domain, skipped on processors without it, and false runs the 64-bit
    // Montgomery domain. Either domain is built from m and passed to f.
    if (GetParam()) {
      if (!MontgomeryIfma::available()) GTEST_SKIP() << "this processor has no AVX-512 IFMA";
      MontgomeryIfma mont;
      ASSERT_TRUE(mont.init(m));
      f(IfmaDomain(mont));
    } else {
      Montgomery mont;
      ASSERT_TRUE(mont.init(m));
      f(Mont64Domain(mont));
    }
  }
};

TEST_P(ExpMethods, TwoPowersMatchTheirProduct) {
  BigNum odd = random_number();
  odd.w[0] |= 1;
  for (const BigNum& m : {prime_table_entry(9), odd}) {
    const std::vector<BigNum> es = exponents(m), bs = bases(m);
    // Each exponent is paired with a second one five places on and with bases two apart, so zero,
    // one and extreme values meet different partners.
    with_domain(m, [&](const auto& d) {
      for (size_t i = 0; i < es.size(); ++i) {
        const BigNum& b1 = bs[i % bs.size()];
        const BigNum& b2 = bs[(i + 2) % bs.size()];
        const BigNum& e1 = es[i];
        const BigNum& e2 = es[(i + 5) % es.size()];
        BigNum p1{}, p2{}, expected{}, got{};
        // The expected value b1^e1 * b2^e2 mod m comes from separate mod_exp and mod_mul calls.
        ASSERT_TRUE(mod_exp(p1, b1, e1, m));
        ASSERT_TRUE(mod_exp(p2, b2, e2, m));
        ASSERT_TRUE(mod_mul(expected, p1, p2, m));
        exp2_public(d, got, b1, e1, b2, e2);
        EXPECT_EQ(got, expected) << "case " << i;
      }
    });
  }
}

TEST_P(ExpMethods, CombMatchesExponentiation) {
  const BigNum& m = prime_table_entry(77);
  for (const BigNum& base : {below(m), minus_one(m), BigNum::from_word(2)}) {
    with_domain(m, [&](const auto& d) {
      using Elem = typename std::decay_t<decltype(d)>::Elem;
      // The table is built once per base and then serves every exponent.
      std::vector<Elem> table(kCombEntries);
      comb_build(d, table.data(), base);
      for (const BigNum& e : exponents(m)) {
        BigNum expected{}, got{};
        ASSERT_TRUE(mod_exp(expected, base, e, m));
        comb_pow(d, got, table.data(), e);
        EXPECT_EQ(got, expected);
      }
    });
  }
}

// Parameter false is named Mont64 and true Ifma in the test names.
INSTANTIATE_TEST_SUITE_P(Domains, ExpMethods, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Ifma" : "Mont64"; });

TEST(FixedBasePow, PowersThroughTheTableAndItsRefusals) {
  const BigNum& m = prime_table_entry(3);
  const BigNum base = random_number();  // above m: reduced first
  FixedBasePow powers;
  ASSERT_TRUE(powers.init(base, m));
  for (const BigNum& e : {random_number(), BigNum{}, all_ones()}) {
    BigNum expected{}, got{};
    ASSERT_TRUE(mod_exp(expected, base, e, m));
    powers.pow(got, e);
    EXPECT_EQ(got, expected);
  }
  FixedBasePow even;
  // An even modulus is refused and leaves the object not ready; a zero modulus is refused too.
  EXPECT_FALSE(even.init(base, BigNum::from_word(10)));
  EXPECT_FALSE(even.ready());
  EXPECT_FALSE(even.init(base, BigNum{}));
}

TEST(ModExp2Public, EvenAndZeroModuli) {
  BigNum even = random_number(60);
  even.w[0] &= ~1u;
  const BigNum b1 = random_number(), b2 = random_number(), e1 = random_number(10), e2 = random_number(7);
  BigNum p1{}, p2{}, expected{}, got{};
  ASSERT_TRUE(mod_exp(p1, b1, e1, even));
  ASSERT_TRUE(mod_exp(p2, b2, e2, even));
  ASSERT_TRUE(mod_mul(expected, p1, p2, even));
  ModContext ctx;
  // mod_exp2_public must accept an even modulus and agree with two mod_exp calls and a mod_mul.
  ASSERT_TRUE(ctx.mod_exp2_public(got, b1, e1, b2, e2, even));
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(ctx.mod_exp2_public(got, b1, e1, b2, e2, BigNum{}));
}

}  // namespace
}  // namespace olm
