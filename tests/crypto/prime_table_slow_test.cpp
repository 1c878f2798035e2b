#include <gtest/gtest.h>

#include "crypto/prime_table.h"
#include "crypto/random_pool.h"

namespace olm {
namespace {

// p and (p - 1) / 2 both pass our own Miller-Rabin, for entries from each source of the table.
TEST(PrimeTableSlow, EntriesAreSafePrimes) {
  const size_t last = prime_table_count() - 1;
  for (size_t index : {size_t(0), size_t(1), size_t(2), size_t(134), size_t(200), size_t(313), last}) {
    if (index > last) continue;
    const BigNum& p = prime_table_entry(index);
    BigNum q = p;
    shift_right_one(q);
    EXPECT_TRUE(is_probable_prime(p, 10, fast_random_words)) << "entry " << index;
    EXPECT_TRUE(is_probable_prime(q, 10, fast_random_words)) << "entry " << index;
  }
}

// Large composites: q + 4 (q = 2 mod 3 for every safe prime above 7, so 3 divides it) and a square.
TEST(PrimeTableSlow, RefusesLargeComposites) {
  BigNum q = prime_table_entry(3);
  shift_right_one(q);
  BigNum q_plus_4{};
  add(q_plus_4, q, BigNum::from_word(4));
  EXPECT_FALSE(is_probable_prime(q_plus_4, 5, fast_random_words));

  BigNum root{};
  fast_random_words(root.w, 64);
  root.w[0] |= 1;
  WideNum square;
  mul(square, root, root);
  BigNum n{};
  for (size_t i = 0; i < kBigNumWords; ++i) n.w[i] = square.w[i];
  EXPECT_FALSE(is_probable_prime(n, 5, fast_random_words));
}

}  // namespace
}  // namespace olm
