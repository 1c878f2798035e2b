// 4096-bit unsigned numbers: 128 words of 32 bits, word 0 least significant.
// Plain arithmetic (compare, add, sub, shift, full product, division with remainder), the two byte
// encodings and random numbers drawn from the pool. Modular arithmetic lives in mod_context.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace olm {

inline constexpr size_t kBigNumWords = 128;
inline constexpr size_t kBigNumBytes = 512;
inline constexpr size_t kWideNumWords = 256;

struct BigNum {
  uint32_t w[kBigNumWords];  // BigNum{} is zero

  static BigNum from_word(uint32_t v) {
    BigNum n{};
    n.w[0] = v;
    return n;
  }
};

// Products and 256-word dividends.
struct WideNum {
  uint32_t w[kWideNumWords];
};

bool operator==(const BigNum& a, const BigNum& b);

// -1, 0 or 1 as a is below, equal to or above b.
int compare(const BigNum& a, const BigNum& b);
// out = a + b mod 2^4096; returns the carry out of the top word. out may alias a or b.
uint32_t add(BigNum& out, const BigNum& a, const BigNum& b);
// out = a - b mod 2^4096; returns the borrow out of the top word (1 when a < b). Aliasing allowed.
uint32_t sub(BigNum& out, const BigNum& a, const BigNum& b);
void shift_right_one(BigNum& a);

bool is_zero(const BigNum& a);
// Number of significant bits (0 for zero).
unsigned bit_length(const BigNum& a);
inline bool test_bit(const BigNum& a, unsigned bit) { return (a.w[bit >> 5] >> (bit & 31)) & 1; }

// out = a * b, the full 256-word product. The operation sequence does not depend on the values.
void mul(WideNum& out, const BigNum& a, const BigNum& b);

// a (word_count words, 1..256, word 0 least significant) = quotient * b + remainder with
// remainder < b. quotient (word_count words) may be null; both outputs may alias a.
// Returns false, leaving the outputs untouched, when b is zero or word_count is out of range.
bool div_mod(uint32_t* quotient, BigNum* remainder, const uint32_t* a, const BigNum& b,
             size_t word_count);

// Wire form: 512 bytes, word 0 first, each word big-endian ("BE words").
void bignum_to_wire(uint8_t out[kBigNumBytes], const BigNum& a);
void bignum_from_wire(BigNum& out, const uint8_t in[kBigNumBytes]);
// File form: 512 bytes, word 0 first, each word little-endian.
void bignum_to_file(uint8_t out[kBigNumBytes], const BigNum& a);
void bignum_from_file(BigNum& out, const uint8_t in[kBigNumBytes]);

// A number from the random pool: pool_reseed, 128 successive pool words (word 0 first), pool_reseed.
void pool_random_bignum(BigNum& out);

// Overwrites a working number with FastRandom words.
void wipe(BigNum& a);
void wipe(WideNum& a);

}  // namespace olm
