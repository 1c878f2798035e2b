/*
 * Checks the fixed-size big-number routines against slow, independent references: a schoolbook
 * product written here, long division through div_mod, and square-and-multiply built on the two. A
 * seeded generator makes every random operand repeatable between runs. The tests go from
 * word-level add, subtract, compare and shift, through the wire and file encodings, division and
 * full multiplication, up to the Montgomery kernels, the ModContext operations and the random
 * pool's number draw. Higher layers are compared with references built from layers tested earlier
 * in the file.
 */
#include "crypto/bignum.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "crypto/bignum_limbs.h"
#include "crypto/mod_context.h"
#include "crypto/prime_table.h"
#include "crypto/random_pool.h"

namespace olm {
namespace {

// One generator is shared by every helper and test, with a fixed seed so a failing case recurs on
// each run. Tests draw from it in order, so adding a draw anywhere shifts every later operand.
std::mt19937_64& rng() {
  static std::mt19937_64 gen(20240613);
  return gen;
}

// A random number of `words` significant words (the rest zero).
BigNum random_number(size_t words = kBigNumWords) {
  BigNum n{};
  // Each word takes the low 32 bits of one 64-bit draw. Words at and above `words` stay zero from
  // the value-initialised BigNum.
  for (size_t i = 0; i < words; ++i) n.w[i] = uint32_t(rng()());
  return n;
}

// Gives a value reduced below m, taken as the remainder of a full 128-word random number. The
// EXPECT fails the calling test if div_mod refuses m, for example when m is zero.
BigNum below(const BigNum& m) {
  BigNum r{};
  BigNum n = random_number();
  EXPECT_TRUE(div_mod(nullptr, &r, n.w, m, kBigNumWords));
  return r;
}

BigNum one() { return BigNum::from_word(1); }

// Schoolbook product of arbitrary word counts, for checking division independently of mul().
std::vector<uint32_t> product(const uint32_t* a, size_t na, const uint32_t* b, size_t nb) {
  // The true product fits in na + nb words, so the extra word is headroom for the carry loop and
  // ends up zero.
  std::vector<uint32_t> out(na + nb + 1, 0);
  for (size_t i = 0; i < na; ++i) {
    uint64_t c = 0;
    for (size_t j = 0; j < nb; ++j) {
      // This fits in 64 bits: the largest value, (2^32-1)^2 + 2(2^32-1), equals exactly 2^64 - 1.
      const uint64_t p = uint64_t(a[i]) * b[j] + out[i + j] + c;
      out[i + j] = uint32_t(p);
      c = p >> 32;
    }
    // Ripples the row's last carry up through as many words as it reaches, instead of storing it
    // only at i + nb.
    for (size_t k = i + nb; c != 0; ++k) {
      const uint64_t s = uint64_t(out[k]) + c;
      out[k] = uint32_t(s);
      c = s >> 32;
    }
  }
  return out;
}

// a mod m through the full product and long division only.
BigNum mul_mod_reference(const BigNum& a, const BigNum& b, const BigNum& m) {
  // The full 256-word product is reduced by one long division over kWideNumWords words, so no
  // modular shortcut of the code under test is involved.
  WideNum t;
  mul(t, a, b);
  BigNum r{};
  div_mod(nullptr, &r, t.w, m, kWideNumWords);
  return r;
}

// Left-to-right square-and-multiply through mul_mod_reference: slow but plainly right.
BigNum pow_reference(const BigNum& base, const BigNum& e, const BigNum& m) {
  BigNum acc{};
  // Starts from 1 mod m rather than 1, so a modulus of 1 gives 0 even when e is 0.
  div_mod(nullptr, &acc, one().w, m, kBigNumWords);
  // Counts bit down from bit_length(e) - 1 to 0, and e = 0 skips the loop. For e = 5 (binary 101):
  // bit 2 gives base, bit 1 squares it to base^2, and bit 0 squares to base^4 and multiplies to
  // base^5.
  for (unsigned bit = bit_length(e); bit-- > 0;) {
    acc = mul_mod_reference(acc, acc, m);
    if (test_bit(e, bit)) acc = mul_mod_reference(acc, base, m);
  }
  return acc;
}

TEST(BigNumBasics, CompareAddSubShiftCarryAcrossWords) {
  BigNum all_ones{};
  for (auto& v : all_ones.w) v = 0xFFFFFFFFu;
  BigNum r{};
  EXPECT_EQ(add(r, all_ones, one()), 1u);  // wraps to zero with a carry out
  EXPECT_TRUE(is_zero(r));
  EXPECT_EQ(sub(r, BigNum{}, one()), 1u);  // borrow out, all ones
  EXPECT_EQ(r, all_ones);

  BigNum low_word_max = BigNum::from_word(0xFFFFFFFFu);
  // 0xFFFFFFFF + 1 carries into word 1 and nothing leaves the top, so add returns 0.
  EXPECT_EQ(add(r, low_word_max, one()), 0u);
  EXPECT_EQ(r.w[0], 0u);
  EXPECT_EQ(r.w[1], 1u);
  EXPECT_EQ(sub(r, r, one()), 0u);
  EXPECT_EQ(r, low_word_max);

  // compare must decide from the top word down: bottom has more set words, but top's single bit in
  // word 127 outranks them all.
  BigNum top{}, bottom{};
  top.w[127] = 1;
  bottom.w[0] = 0xFFFFFFFFu;
  bottom.w[126] = 0xFFFFFFFFu;
  EXPECT_EQ(compare(top, bottom), 1);
  EXPECT_EQ(compare(bottom, top), -1);
  EXPECT_EQ(compare(top, top), 0);
  BigNum bottom2 = bottom;
  // This differs from bottom only in word 0, so compare has to scan all the way down to tell them
  // apart.
  bottom2.w[0] -= 1;
  EXPECT_EQ(compare(bottom2, bottom), -1);

  BigNum s{};
  s.w[1] = 1;  // 2^32
  s.w[127] = 0x80000001u;
  // Bit 0 of word 1 moves into bit 31 of word 0, and bit 0 of word 127 moves into bit 31 of word
  // 126.
  shift_right_one(s);
  EXPECT_EQ(s.w[0], 0x80000000u);
  EXPECT_EQ(s.w[1], 0u);
  EXPECT_EQ(s.w[126], 0x80000000u);
  EXPECT_EQ(s.w[127], 0x40000000u);
  // The highest set bit is bit 30 of word 127, so the length is 127 * 32 + 31 = 4095.
  EXPECT_EQ(bit_length(s), 4095u);
  EXPECT_EQ(bit_length(BigNum{}), 0u);
  EXPECT_EQ(bit_length(one()), 1u);
}

TEST(BigNumEncoding, WireFormOfOneAndRoundTrips) {
  uint8_t wire[kBigNumBytes];
  // The wire form keeps word 0 first but writes each word most significant byte first, so the
  // value 1 lands in byte 3.
  bignum_to_wire(wire, one());
  std::vector<uint8_t> expected(kBigNumBytes, 0);
  expected[3] = 1;
  EXPECT_EQ(std::vector<uint8_t>(wire, wire + kBigNumBytes), expected);

  uint8_t file[kBigNumBytes];
  // The file form writes each word least significant byte first, so the same 1 lands in byte 0.
  bignum_to_file(file, one());
  expected[3] = 0;
  expected[0] = 1;
  EXPECT_EQ(std::vector<uint8_t>(file, file + kBigNumBytes), expected);

  BigNum n = random_number(), back{};
  // A known word among random ones pins the byte order inside a word, while the round trips check
  // every other word.
  n.w[1] = 0x01020304u;
  bignum_to_wire(wire, n);
  EXPECT_EQ(wire[4], 0x01);  // word 1 starts at byte 4, most significant byte first
  EXPECT_EQ(wire[7], 0x04);
  bignum_from_wire(back, wire);
  EXPECT_EQ(back, n);
  bignum_to_file(file, n);
  EXPECT_EQ(file[4], 0x04);
  bignum_from_file(back, file);
  EXPECT_EQ(back, n);
}

TEST(BigNumDivision, ReconstructsDividendForMixedSizes) {
  struct Case {
    size_t a_words;
    size_t b_words;
    bool b_top_bit;  // normalised divisor, no shift in the long division
  };
  // Covers equal sizes, a dividend twice the divisor width, and one- to three-word divisors. It
  // also covers a dividend shorter than the divisor (quotient zero, remainder a) and the one-word
  // minimum.
  const Case cases[] = {{128, 128, true}, {128, 128, false}, {128, 64, false}, {128, 1, false},
                        {128, 2, true},   {256, 128, true},  {256, 128, false}, {256, 3, false},
                        {256, 1, true},   {40, 100, false},  {1, 1, false}};
  for (const Case& c : cases) {
    for (int rep = 0; rep < 20; ++rep) {
      std::vector<uint32_t> a(c.a_words);
      for (auto& v : a) v = uint32_t(rng()());
      BigNum b = random_number(c.b_words);
      // This either sets the top bit of the divisor's top word, or clears that word's top five
      // bits and sets bit 0. Setting bit 0 keeps the word nonzero, so b keeps exactly b_words
      // significant words in the unnormalised case.
      if (c.b_top_bit) b.w[c.b_words - 1] |= 0x80000000u;
      else b.w[c.b_words - 1] = (b.w[c.b_words - 1] >> 5) | 1;
      // The quotient buffer gets as many words as the dividend, the widest quotient possible.
      std::vector<uint32_t> q(c.a_words);
      BigNum r{};
      ASSERT_TRUE(div_mod(q.data(), &r, a.data(), b, c.a_words));
      EXPECT_LT(compare(r, b), 0);
      // Rebuilds q * b + r through the local schoolbook product, so the check does not depend on
      // mul().
      std::vector<uint32_t> back = product(q.data(), q.size(), b.w, kBigNumWords);
      uint64_t carry = 0;
      for (size_t i = 0; i < back.size(); ++i) {
        // r spans only kBigNumWords words; words above that take only the carry.
        const uint64_t s = uint64_t(back[i]) + (i < kBigNumWords ? r.w[i] : 0) + carry;
        back[i] = uint32_t(s);
        carry = s >> 32;
      }
      // Every word past the dividend must come out zero, which also catches a quotient that is too
      // large.
      for (size_t i = 0; i < back.size(); ++i) {
        ASSERT_EQ(back[i], i < a.size() ? a[i] : 0u) << "a " << c.a_words << " b " << c.b_words << " word " << i;
      }
    }
  }
}

TEST(BigNumDivision, QuotientDigitNeedsCorrection) {
  // A dividend whose first estimated quotient digit is one too large.
  uint32_t a[kBigNumWords] = {0, 0, 0x80000000u, 0x7FFFFFFFu};
  // b = 2^95 + 1, whose top word 0x80000000 is already normalised. Estimating from the top
  // dividend words over that word alone gives 0x7FFFFFFF80000000 / 0x80000000 = 0xFFFFFFFF. That
  // digit is one too large because the low word 1 pushes 0xFFFFFFFF * b past a.
  BigNum b{};
  b.w[0] = 1;
  b.w[2] = 0x80000000u;
  uint32_t q[kBigNumWords];
  BigNum r{};
  ASSERT_TRUE(div_mod(q, &r, a, b, kBigNumWords));
  // a = 0xFFFFFFFF * 2^95, so q = 0xFFFFFFFE and r = a - q*b = 2^95 - 2^32 + 2, whose words are 2,
  // 0xFFFFFFFF and 0x7FFFFFFF.
  EXPECT_EQ(q[0], 0xFFFFFFFEu);
  EXPECT_EQ(q[1], 0u);
  EXPECT_EQ(r.w[0], 2u);
  EXPECT_EQ(r.w[1], 0xFFFFFFFFu);
  EXPECT_EQ(r.w[2], 0x7FFFFFFFu);
}

TEST(BigNumDivision, RefusesZeroDivisorAndBadLengthsAndAllowsAliasing) {
  uint32_t a[kWideNumWords] = {5};
  BigNum r = one();
  // A zero divisor is refused with false.
  EXPECT_FALSE(div_mod(nullptr, &r, a, BigNum{}, kBigNumWords));
  EXPECT_EQ(r, one());  // untouched
  // Dividend lengths of 0 and of more than kWideNumWords are both refused.
  EXPECT_FALSE(div_mod(nullptr, &r, a, one(), 0));
  EXPECT_FALSE(div_mod(nullptr, &r, a, one(), kWideNumWords + 1));

  // m has 70 significant words against a 128-word n, so both quotient and remainder carry content
  // to compare.
  BigNum n = random_number(), m = random_number(70);
  BigNum expected_r{};
  uint32_t expected_q[kBigNumWords];
  ASSERT_TRUE(div_mod(expected_q, &expected_r, n.w, m, kBigNumWords));
  BigNum in_place = n;
  // The remainder is written over the dividend it is still reading, and it must equal the result
  // from separate buffers.
  ASSERT_TRUE(div_mod(nullptr, &in_place, in_place.w, m, kBigNumWords));
  EXPECT_EQ(in_place, expected_r);
  in_place = n;
  // The same holds for the quotient written in place, with no remainder requested.
  ASSERT_TRUE(div_mod(in_place.w, nullptr, in_place.w, m, kBigNumWords));
  EXPECT_EQ(std::vector<uint32_t>(in_place.w, in_place.w + kBigNumWords),
            std::vector<uint32_t>(expected_q, expected_q + kBigNumWords));
}

TEST(BigNumMul, MatchesSchoolbookIncludingExtremes) {
  BigNum all_ones{};
  for (auto& v : all_ones.w) v = 0xFFFFFFFFu;
  // Covers a random pair, the largest square, multiplication by one and by zero, and a 5-word
  // operand against a full one.
  const BigNum inputs[][2] = {{random_number(), random_number()}, {all_ones, all_ones}, {all_ones, one()},
                              {BigNum{}, all_ones}, {random_number(5), random_number(128)}};
  for (const auto& in : inputs) {
    WideNum p;
    mul(p, in[0], in[1]);
    // The schoolbook result has kWideNumWords + 1 words. The top one is zero for two 128-word
    // inputs, so only the first kWideNumWords are compared.
    std::vector<uint32_t> expected = product(in[0].w, kBigNumWords, in[1].w, kBigNumWords);
    EXPECT_EQ(std::vector<uint32_t>(p.w, p.w + kWideNumWords),
              std::vector<uint32_t>(expected.begin(), expected.begin() + kWideNumWords));
  }
}

// x * 2^4096 mod m, from the words of x placed above 4096 bits.
BigNum times_r(const limbs::Limb x[limbs::kLimbs], const BigNum& m) {
  BigNum xb{};
  limbs::to_bignum(xb, x);
  WideNum t{};
  // Copying x into the upper half multiplies it by 2^4096, which undoes the Montgomery division
  // when R is 2^4096. div_mod then reduces fully, whatever range the kernel left x in.
  for (size_t i = 0; i < kBigNumWords; ++i) t.w[kBigNumWords + i] = xb.w[i];
  BigNum r{};
  div_mod(nullptr, &r, t.w, m, kWideNumWords);
  return r;
}

TEST(Montgomery, EveryKernelGivesTheMontgomeryProduct) {
  using limbs::Limb;
  BigNum small_modulus = BigNum::from_word(0xFFFFFFFBu);  // odd, far below 2^4096
  BigNum odd_random = random_number();
  odd_random.w[0] |= 1;
  // Uses two table entries, a random odd full-width modulus and a one-word modulus, so the kernels
  // see both large and tiny moduli.
  const BigNum moduli[] = {prime_table_entry(0), prime_table_entry(100), odd_random, small_modulus};
  for (const BigNum& m : moduli) {
    Montgomery mont;
    ASSERT_TRUE(mont.init(m));
    BigNum m_minus_1 = m;
    // Forms m - 1 by decrementing the low word alone, which is exact while that word is nonzero. m
    // - 1 is the largest operand below m.
    m_minus_1.w[0] -= 1;
    // Every operand is already below m. The first and last pairs are separate random draws.
    const BigNum operands[][2] = {{below(m), below(m)}, {m_minus_1, m_minus_1}, {BigNum{}, below(m)},
                                  {one(), m_minus_1}, {below(m), below(m)}};
    for (const auto& op : operands) {
      Limb a[limbs::kLimbs], b[limbs::kLimbs], r1[limbs::kLimbs], r2[limbs::kLimbs], r3[limbs::kLimbs];
      limbs::from_bignum(a, op[0]);
      limbs::from_bignum(b, op[1]);
      const BigNum expected = mul_mod_reference(op[0], op[1], m);
      const Limb minv = mont.minv();
      // The portable and ADX kernels get identical inputs, so each result, multiplied by R and
      // reduced, must equal a * b mod m.
      limbs::mont_mul_portable(r1, a, b, mont.modulus_limbs(), minv);
      limbs::mont_mul_adx(r2, a, b, mont.modulus_limbs(), minv);
      EXPECT_EQ(times_r(r1, m), expected);
      EXPECT_EQ(times_r(r2, m), expected);
      // The squaring kernels take one operand and are checked against a * a mod m. r3 can be
      // reused because each result is checked before the next call.
      limbs::mont_sqr_portable(r3, a, mont.modulus_limbs(), minv);
      EXPECT_EQ(times_r(r3, m), mul_mod_reference(op[0], op[0], m));
      limbs::mont_sqr_adx(r3, a, mont.modulus_limbs(), minv);
      EXPECT_EQ(times_r(r3, m), mul_mod_reference(op[0], op[0], m));
    }
  }
}

TEST(ModArithmetic, ModMulMatchesProductAndDivisionForOddAndEvenModuli) {
  BigNum even = random_number(100);
  // Clearing bit 0 gives an even modulus, which plain Montgomery reduction cannot take; mod_mul
  // must still return a * b mod m.
  even.w[0] &= ~1u;
  // The moduli are a table prime, the even number, the tiny modulus 7 and a full random one, all
  // served in turn by one context.
  const BigNum moduli[] = {prime_table_entry(5), even, BigNum::from_word(7), random_number(128)};
  ModContext ctx;
  for (const BigNum& m : moduli) {
    for (int rep = 0; rep < 4; ++rep) {
      const BigNum a = random_number(), b = random_number();  // not reduced
      BigNum r{};
      ASSERT_TRUE(ctx.mod_mul(r, a, b, m));
      EXPECT_EQ(r, mul_mod_reference(a, b, m));
    }
  }
  BigNum r{};
  // A zero modulus is refused with false.
  EXPECT_FALSE(ctx.mod_mul(r, one(), one(), BigNum{}));
}

TEST(ModArithmetic, ModExpMatchesReference) {
  BigNum odd = random_number();
  odd.w[0] |= 1;
  BigNum even = random_number(128);
  even.w[0] &= ~1u;
  struct Case {
    BigNum base, exponent, modulus;
  };
  // Mixes a table prime, a random odd modulus and an even one with exponents of 128, 40 and 3
  // words. The last case uses table entries as base, exponent and modulus.
  const Case cases[] = {
      {random_number(), random_number(), prime_table_entry(42)},
      {random_number(), random_number(40), odd},
      {random_number(), random_number(3), even},
      {prime_table_entry(1), prime_table_entry(2), prime_table_entry(3)},
  };
  ModContext ctx;
  for (const Case& c : cases) {
    BigNum out{};
    ASSERT_TRUE(ctx.mod_exp(out, c.base, c.exponent, c.modulus));
    BigNum reduced{};
    // mod_exp gets the base unreduced while the reference gets it reduced mod m, so the comparison
    // also checks that mod_exp accepts a base above the modulus.
    div_mod(nullptr, &reduced, c.base.w, c.modulus, kBigNumWords);
    EXPECT_EQ(out, pow_reference(reduced, c.exponent, c.modulus));
  }
}

TEST(ModArithmetic, ModExpEdgeCases) {
  const BigNum& p = prime_table_entry(17);
  ModContext ctx;
  BigNum out{};
  // x^0 is 1 for any base.
  ASSERT_TRUE(ctx.mod_exp(out, random_number(), BigNum{}, p));
  EXPECT_EQ(out, one());
  // 0^e is 0 for the random exponent here.
  ASSERT_TRUE(ctx.mod_exp(out, BigNum{}, random_number(), p));
  EXPECT_TRUE(is_zero(out));
  // With modulus 1, every residue is 0.
  ASSERT_TRUE(ctx.mod_exp(out, random_number(), random_number(), one()));
  EXPECT_TRUE(is_zero(out));
  EXPECT_FALSE(ctx.mod_exp(out, one(), one(), BigNum{}));
  // Output aliasing an input.
  BigNum base = below(p), e = random_number(), expected{};
  ASSERT_TRUE(ctx.mod_exp(expected, base, e, p));
  // out and base are the same object here, and the result must match the non-aliased call above.
  ASSERT_TRUE(ctx.mod_exp(base, base, e, p));
  EXPECT_EQ(base, expected);
}

TEST(ModArithmetic, FermatOnTablePrimesAcrossContextReuse) {
  ModContext ctx;
  // Index 0 appears again last, after the largest entry, so the context goes back to a modulus it
  // used before, after several changes.
  for (size_t index : {size_t(0), size_t(1), size_t(136), prime_table_count() - 1, size_t(0)}) {
    const BigNum& p = prime_table_entry(index);
    BigNum e = p;
    e.w[0] -= 1;  // p - 1
    BigNum out{};
    // By Fermat's little theorem, a^(p-1) = 1 mod p for a prime p and a nonzero a below it.
    ASSERT_TRUE(ctx.mod_exp(out, below(p), e, p));
    EXPECT_EQ(out, one()) << index;
  }
}

TEST(ModArithmetic, ModInverse) {
  ModContext ctx;
  const BigNum& p = prime_table_entry(9);
  for (int rep = 0; rep < 3; ++rep) {
    const BigNum a = random_number();  // also above p
    BigNum inv{};
    // a is a full random number, larger than p, so mod_inverse must reduce it. The result stays
    // below p and satisfies a * inv = 1 mod p.
    ASSERT_TRUE(ctx.mod_inverse(inv, a, p));
    EXPECT_LT(compare(inv, p), 0);
    EXPECT_EQ(mul_mod_reference(a, inv, p), one());
  }
  BigNum inv{};
  ASSERT_TRUE(ctx.mod_inverse(inv, one(), p));
  EXPECT_EQ(inv, one());
  // 0 and p itself, which is 0 mod p, have no inverse; a zero modulus is refused outright.
  EXPECT_FALSE(ctx.mod_inverse(inv, BigNum{}, p));
  EXPECT_FALSE(ctx.mod_inverse(inv, p, p));
  EXPECT_FALSE(ctx.mod_inverse(inv, one(), BigNum{}));

  // Even composite modulus: 6 shares a factor with it, an odd unit does not.
  BigNum m = random_number(90);
  m.w[0] &= ~1u;
  EXPECT_FALSE(ctx.mod_inverse(inv, BigNum::from_word(6), m));
  // An odd a can still share an odd factor with m, so only some of the eight draws need to be
  // invertible. Each one that is invertible must check out, and at least one must occur.
  int inverted = 0;
  for (int rep = 0; rep < 8; ++rep) {
    BigNum a = random_number(50);
    a.w[0] |= 1;
    if (ctx.mod_inverse(inv, a, m)) {
      EXPECT_EQ(mul_mod_reference(a, inv, m), one());
      ++inverted;
    }
  }
  EXPECT_GT(inverted, 0);
}

TEST(ModArithmetic, IsGenerator) {
  const BigNum& p = prime_table_entry(20);
  ModContext ctx;
  BigNum p_minus_1 = p;
  p_minus_1.w[0] -= 1;
  // Any h^2 is a square mod p, which gives the square case below.
  const BigNum h = below(p);
  BigNum square{};
  ctx.mod_mul(square, h, h, p);
  BigNum non_square{};  // -h^2: -1 is a non-square since p = 3 mod 4
  sub(non_square, p, square);
  struct Case {
    const char* name;
    BigNum g;
    bool expected;
  };
  // p - 1, 4, 1 and h^2 must be rejected, and the two non-squares accepted. p - 4 is -1 * 4, a
  // non-square times a square.
  const Case cases[] = {{"p - 1", p_minus_1, false},         {"4", BigNum::from_word(4), false},
                        {"1", one(), false},                 {"square", square, false},
                        {"non-square", non_square, true},    {"p - 4 (non-square)", [&] {
                                                                BigNum v{};
                                                                sub(v, p, BigNum::from_word(4));
                                                                return v;
                                                              }(), true}};
  for (const Case& c : cases) EXPECT_EQ(ctx.is_generator(c.g, p), c.expected) << c.name;
  // The free function must agree with the context method.
  EXPECT_EQ(is_generator(non_square, p), true);
}

// Contexts share nothing: threads with their own contexts (and the free functions) agree with a
// result computed alone.
TEST(ModArithmetic, ContextsOnSeveralThreads) {
  const BigNum& p = prime_table_entry(30);
  const BigNum base = below(p), e = random_number();
  BigNum expected{};
  ASSERT_TRUE(mod_exp(expected, base, e, p));
  BigNum results[3];
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    // Each thread has its own ModContext and its own slot in results, so only base, e and p are
    // shared, and those only read.
    threads.emplace_back([&, i] {
      ModContext ctx;
      BigNum other{};
      ctx.mod_exp(other, base, e, prime_table_entry(31 + i));  // a different modulus first
      // Thread 2 checks the free function instead of its context.
      if (i == 2) mod_exp(results[i], base, e, p);
      else ctx.mod_exp(results[i], base, e, p);
    });
  }
  for (auto& t : threads) t.join();
  // Every slot must equal the value computed alone.
  for (const BigNum& r : results) EXPECT_EQ(r, expected);
}

// The pool number is exactly: reseed, 128 pool words, reseed.
class FixedEntropy : public EntropySource {
 public:
  // Writes deterministic bytes, count * 7 + 1 each, continuing from the last call, so two passes
  // see the same stream only after restart().
  void fill(uint8_t* dst, size_t len) override {
    for (size_t i = 0; i < len; ++i) dst[i] = uint8_t(counter_++ * 7 + 1);
  }
  // A fixed time, so anything the pool reads from the clock is the same in both passes.
  int64_t now_seconds() override { return 1700000000; }
  void restart() { counter_ = 0; }

 private:
  unsigned counter_ = 0;
};

TEST(BigNumPool, PoolNumberIsReseedWordsReseed) {
  FixedEntropy entropy;
  set_entropy_source(&entropy);
  uint32_t state[256];
  // Saves the pool's 256 state words so the second pass can start from the same point.
  pool_read_words(state);
  BigNum expected{};
  // The first pass builds the expected number by hand: a reseed, 128 single words and a reseed. It
  // then takes one more word, which must also come next in the second pass.
  pool_reseed();
  for (uint32_t& v : expected.w) v = pool_random_word();
  pool_reseed();
  const uint32_t after_expected = pool_random_word();

  // Restores the pool and rewinds the entropy, so pool_random_bignum sees the same state and input
  // bytes as the hand-built pass.
  pool_write_words(state);
  entropy.restart();
  BigNum n{};
  pool_random_bignum(n);
  EXPECT_EQ(n, expected);
  // Checks that pool_random_bignum ends with the second reseed, not only that its words match.
  EXPECT_EQ(pool_random_word(), after_expected);
  // Detaches the local source before it goes out of scope.
  set_entropy_source(nullptr);
}

}  // namespace
}  // namespace olm
