/*
 * Checks the compiled table of 4096-bit primes: the shape of each entry, the entry count, and
 * agreement with the data file. It also checks how pick_prime derives its index from FastRandom,
 * and Miller-Rabin on small known cases.
 */
#include "crypto/prime_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/random_pool.h"

namespace olm {
namespace {

TEST(PrimeTable, EveryEntryHasTopBitAndIsThreeModFourAndDistinct) {
  std::vector<std::vector<uint32_t>> seen;
  for (size_t i = 0; i < prime_table_count(); ++i) {
    const BigNum& p = prime_table_entry(i);
    // The top bit of word 127 is set, so each entry is exactly 4096 bits.
    EXPECT_EQ(p.w[127] >> 31, 1u) << "entry " << i;
    EXPECT_EQ(p.w[0] & 3, 3u) << "entry " << i;
    seen.emplace_back(p.w, p.w + kBigNumWords);
  }
  // Sorting puts equal entries side by side, so adjacent_find catches any duplicate.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "duplicate entries";
}

TEST(PrimeTable, HoldsAllEntries) { EXPECT_EQ(prime_table_count(), kPrimeTableSize); }

// The compiled table is the data file, word 0 being the last eight hex digits of a line.
TEST(PrimeTable, MatchesTheDataFile) {
  std::ifstream in(OLM_SOURCE_DIR "/data/safe-primes-4096.txt");
  ASSERT_TRUE(in);
  std::string line;
  size_t index = 0;
  while (std::getline(in, line)) {
    ASSERT_EQ(line.size(), 1024u) << "line " << index + 1;
    ASSERT_LT(index, prime_table_count());
    const BigNum& p = prime_table_entry(index);
    for (size_t w = 0; w < kBigNumWords; ++w) {
      // Word w is the 8 hex digits ending 8 * w from the line's end: word 0 is substr(1016, 8) and
      // word 127 is substr(0, 8).
      const uint32_t v = uint32_t(std::stoul(line.substr(1024 - 8 * (w + 1), 8), nullptr, 16));
      ASSERT_EQ(p.w[w], v) << "entry " << index << " word " << w;
    }
    ++index;
  }
  EXPECT_EQ(index, prime_table_count());
}

TEST(PrimeTable, PickPrimeUsesTwoFastRandomWords) {
  // The global FastRandom state is saved here and restored at the end, so other tests see it
  // unchanged.
  const uint64_t state = fast_random_state();
  for (uint64_t start : {uint64_t(1), uint64_t(0x123456789ABCDEFull), ~uint64_t(0)}) {
    set_fast_random_state(start);
    uint32_t w[2];
    fast_random_words(w, 2);
    // w[1] is the high half, so index = (w[1] * 2^32 + w[0]) mod count.
    const size_t expected = size_t(((uint64_t(w[1]) << 32) | w[0]) % prime_table_count());
    set_fast_random_state(start);
    EXPECT_EQ(pick_prime_index(), expected);
    set_fast_random_state(start);
    EXPECT_EQ(&pick_prime(), &prime_table_entry(expected));
  }
  set_fast_random_state(state);
}

TEST(PrimeTable, MillerRabinOnSmallNumbers) {
  struct Case {
    uint32_t n;
    bool prime;
  };
  // 561 is a Carmichael number, and 2047 and 3215031751 are strong pseudoprimes to small bases.
  // 4294967291 is the largest 32-bit prime.
  const Case cases[] = {{0, false}, {1, false}, {2, true},          {3, true},         {4, false},
                        {5, true},  {9, false}, {561, false},       {2047, false},     {65537, true},
                        {4294967291u, true},     {4294967295u, false}, {3215031751u, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(is_probable_prime(BigNum::from_word(c.n), 8, fast_random_words), c.prime) << c.n;
  }
}

}  // namespace
}  // namespace olm
