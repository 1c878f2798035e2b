/*
 * Serves the built-in prime table by index, by FastRandom choice and by membership test, and runs
 * Miller-Rabin rounds in the 64-bit Montgomery domain.
 */
#include "crypto/prime_table.h"

#include <algorithm>

#include "crypto/mod_context.h"
#include "crypto/random_pool.h"

namespace olm {

// Generated from data/safe-primes-4096.txt at build time.
extern const size_t kPrimeTableLoaded;
extern const BigNum kPrimeTableEntries[];

size_t prime_table_count() { return kPrimeTableLoaded; }

// Indices wrap around the number of loaded entries.
const BigNum& prime_table_entry(size_t index) { return kPrimeTableEntries[index % kPrimeTableLoaded]; }

size_t pick_prime_index() {
  uint32_t w[2];
  fast_random_words(w, 2);
  const uint64_t v = (uint64_t(w[1]) << 32) | w[0];
  return size_t(v % kPrimeTableLoaded);
}

const BigNum& pick_prime() { return kPrimeTableEntries[pick_prime_index()]; }

bool is_table_prime(const BigNum& n) {
  for (size_t i = 0; i < kPrimeTableLoaded; ++i) {
    const BigNum& e = kPrimeTableEntries[i];
    // The two low words are compared first, so most entries are passed over without a full
    // compare.
    if (e.w[0] == n.w[0] && e.w[1] == n.w[1] && e == n) return true;
  }
  return false;
}

bool is_probable_prime(const BigNum& n, int rounds, RandomWords random_words) {
  using Limb = Montgomery::Limb;
  constexpr size_t kLimbs = Montgomery::kLimbs;
  // Below 5 the low word is the whole value: 2 and 3 are prime, while 0, 1 and 4 are not.
  if (compare(n, BigNum::from_word(5)) < 0) return n.w[0] == 2 || n.w[0] == 3;
  Montgomery mont;
  if (!mont.init(n)) return false;  // even
  BigNum n_minus_1 = n;
  n_minus_1.w[0] -= 1;  // n is odd: no borrow
  BigNum d = n_minus_1;
  unsigned s = 0;
  // Writes n - 1 = d * 2^s with d odd.
  while ((d.w[0] & 1) == 0) {
    shift_right_one(d);
    ++s;
  }
  auto equal = [](const Limb* a, const Limb* b) { return std::equal(a, a + kLimbs, b); };
  Limb minus_one[kLimbs], x[kLimbs], base[kLimbs];
  mont.to_mont(minus_one, n_minus_1);
  BigNum range{};  // bases are 2 + (random mod (n - 3))
  sub(range, n, BigNum::from_word(3));
  const size_t words = (bit_length(n) + 31) / 32;
  for (int round = 0; round < rounds; ++round) {
    BigNum a{};
    random_words(a.w, words);
    // a lands in [0, n - 4], so after adding 2 the base lies in [2, n - 2].
    div_mod(nullptr, &a, a.w, range, kBigNumWords);
    add(a, a, BigNum::from_word(2));
    mont.to_mont(base, a);
    mont.pow(x, base, d);
    if (equal(x, mont.one()) || equal(x, minus_one)) continue;
    bool witness = true;
    // This makes up to s - 1 squarings. Reaching -1 passes the round; reaching 1 first, or never
    // reaching -1, marks n composite.
    for (unsigned i = 1; i < s && witness; ++i) {
      mont.sqr(x, x);
      if (equal(x, minus_one)) witness = false;
      else if (equal(x, mont.one())) break;
    }
    if (witness) return false;
  }
  return true;
}

}  // namespace olm
