// The table of 4096-bit safe primes the program carries as read-only data. Every entry p has its
// top bit set, p mod 4 = 3, and p and (p - 1) / 2 are both prime.
#pragma once

#include <cstddef>

#include "crypto/bignum.h"

namespace olm {

inline constexpr size_t kPrimeTableSize = 360;

// Entries carried by this build (kPrimeTableSize once the table is complete).
size_t prime_table_count();
// The entry at index (index < prime_table_count()).
const BigNum& prime_table_entry(size_t index);

// Index (w1 * 2^32 + w0) mod the table size, w0 and w1 two FastRandom words.
size_t pick_prime_index();
const BigNum& pick_prime();
// True when n is one of the entries (so known to be prime).
bool is_table_prime(const BigNum& n);

// Miller-Rabin: true when n passes `rounds` rounds with bases drawn uniformly enough from [2, n - 2]
// through random_words (fast_random_words fits). Small n are answered exactly.
using RandomWords = size_t (*)(uint32_t* dst, size_t count);
bool is_probable_prime(const BigNum& n, int rounds, RandomWords random_words);

}  // namespace olm
