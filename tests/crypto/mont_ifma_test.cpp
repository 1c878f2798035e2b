// The IFMA kernel against the portable 64-bit kernel: Montgomery products and whole
// exponentiations on random numbers and on the edge values 0, 1, m - 1 and m.
#include "crypto/mont_ifma.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crypto/bignum_limbs.h"
#include "crypto/mod_context.h"
#include "crypto/prime_table.h"

namespace olm {
namespace {

using limbs::Limb;

std::mt19937_64& rng() {
  static std::mt19937_64 gen(4160);
  return gen;
}

BigNum random_number() {
  BigNum n{};
  for (auto& w : n.w) w = uint32_t(rng()());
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

// a R mod m by the plain product and division (R = 2^4096, the portable kernel's).
BigNum times_r(const Montgomery& mont, const BigNum& a) {
  BigNum r_mod{};
  limbs::to_bignum(r_mod, mont.one());
  WideNum t;
  mul(t, a, r_mod);
  BigNum out{};
  div_mod(nullptr, &out, t.w, mont.modulus(), kWideNumWords);
  return out;
}

// a * b mod m through the portable kernel: (a R) * b / R.
BigNum portable_mod_mul(const Montgomery& mont, const BigNum& a, const BigNum& b) {
  Limb la[limbs::kLimbs], lb[limbs::kLimbs], out[limbs::kLimbs];
  limbs::from_bignum(la, times_r(mont, a));
  limbs::from_bignum(lb, b);
  limbs::mont_mul_portable(out, la, lb, mont.modulus_limbs(), mont.minv());
  BigNum r{};
  limbs::to_bignum(r, out);
  return r;
}

// base^e mod m, left to right over all 4096 bits, through the portable kernel alone.
BigNum portable_pow(const Montgomery& mont, const BigNum& base, const BigNum& e) {
  Limb b[limbs::kLimbs], acc[limbs::kLimbs], tmp[limbs::kLimbs];
  limbs::from_bignum(b, times_r(mont, base));
  std::copy(mont.one(), mont.one() + limbs::kLimbs, acc);
  for (unsigned bit = 4096; bit-- > 0;) {
    limbs::mont_sqr_portable(tmp, acc, mont.modulus_limbs(), mont.minv());
    std::copy(tmp, tmp + limbs::kLimbs, acc);
    if (test_bit(e, bit)) {
      limbs::mont_mul_portable(tmp, acc, b, mont.modulus_limbs(), mont.minv());
      std::copy(tmp, tmp + limbs::kLimbs, acc);
    }
  }
  const Limb unit[limbs::kLimbs] = {1};
  limbs::mont_mul_portable(tmp, acc, unit, mont.modulus_limbs(), mont.minv());
  BigNum out{};
  limbs::to_bignum(out, tmp);
  return out;
}

std::vector<BigNum> moduli() {
  BigNum odd_top = random_number();
  odd_top.w[0] |= 1;
  odd_top.w[127] |= 0x80000000u;
  BigNum odd_low = random_number();
  odd_low.w[0] |= 1;
  odd_low.w[127] &= 0x0FFFFFFFu;
  return {prime_table_entry(0), prime_table_entry(211), odd_top, odd_low, BigNum::from_word(0xFFFFFFFBu),
          BigNum::from_word(3)};
}

TEST(MontgomeryIfma, LimbConversionRoundTrips) {
  for (int i = 0; i < 4; ++i) {
    const BigNum a = random_number();
    MontgomeryIfma::Elem e;
    ifma_from_bignum(e, a);
    for (Limb v : e.v) EXPECT_LT(v, Limb(1) << 52);
    BigNum back{};
    ifma_to_bignum(back, e);
    EXPECT_EQ(back, a);
  }
}

TEST(MontgomeryIfma, ProductsMatchThePortableKernel) {
  if (!MontgomeryIfma::available()) GTEST_SKIP() << "this processor has no AVX-512 IFMA";
  for (const BigNum& m : moduli()) {
    MontgomeryIfma ifma;
    Montgomery mont;
    ASSERT_TRUE(ifma.init(m));
    ASSERT_TRUE(mont.init(m));
    const BigNum values[] = {BigNum{}, BigNum::from_word(1), minus_one(m), below(m), below(m), below(m)};
    for (const BigNum& a : values) {
      for (const BigNum& b : values) {
        MontgomeryIfma::Elem ea, eb, er;
        ifma.to_mont(ea, a);
        ifma.to_mont(eb, b);
        ifma.mul(er, ea, eb);
        BigNum got{};
        ifma.from_mont(got, er);
        EXPECT_EQ(got, portable_mod_mul(mont, a, b));
        ifma.sqr(er, ea);
        ifma.from_mont(got, er);
        EXPECT_EQ(got, portable_mod_mul(mont, a, a));
      }
    }
    // The modulus itself is a valid input below 2m and stands for 0.
    if (m.w[127] < 0x80000000u) {
      MontgomeryIfma::Elem em, ea, er;
      ifma_from_bignum(em, m);
      ifma.to_mont(ea, below(m));
      ifma.mul(er, em, ea);
      BigNum got{};
      ifma.from_mont(got, er);
      EXPECT_TRUE(is_zero(got));
    }
    // from_mont of R mod m is 1, fully reduced.
    BigNum got{};
    ifma.from_mont(got, ifma.one());
    EXPECT_EQ(got, m == BigNum::from_word(1) ? BigNum{} : BigNum::from_word(1));
  }
  MontgomeryIfma even;
  EXPECT_FALSE(even.init(BigNum::from_word(10)));
}

// Whole exponentiations (the path ModContext takes) against square-and-multiply on the portable
// kernel, for random and edge bases and exponents.
TEST(MontgomeryIfma, ExponentiationMatchesThePortableKernel) {
  if (!MontgomeryIfma::available()) GTEST_SKIP() << "this processor has no AVX-512 IFMA";
  const std::vector<BigNum> ms = moduli();
  for (size_t i = 0; i < ms.size(); ++i) {
    const BigNum& m = ms[i];
    Montgomery mont;
    ASSERT_TRUE(mont.init(m));
    BigNum all_ones{};
    for (auto& w : all_ones.w) w = ~0u;
    struct Case {
      BigNum base, exponent;
    };
    std::vector<Case> cases = {{below(m), random_number()}, {minus_one(m), random_number()},
                               {BigNum{}, random_number()}, {BigNum::from_word(1), all_ones},
                               {below(m), BigNum{}},       {below(m), BigNum::from_word(1)},
                               {below(m), minus_one(m)},   {m, random_number()}};
    if (i > 1) cases.resize(3);  // the slow reference: all edge cases on the table primes only
    ModContext ctx;
    for (const Case& c : cases) {
      BigNum got{};
      ASSERT_TRUE(ctx.mod_exp(got, c.base, c.exponent, m));
      BigNum reduced{};
      div_mod(nullptr, &reduced, c.base.w, m, kBigNumWords);
      EXPECT_EQ(got, portable_pow(mont, reduced, c.exponent));
    }
  }
}

}  // namespace
}  // namespace olm
