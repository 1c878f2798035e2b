// Powers of one fixed base modulo one odd modulus from a precomputed table: the comb method. The
// 4096 exponent bits are read as 7 rows of 586 columns; the table holds the 128 products of the
// base raised to 2^(586 j) for the rows j picked by each 7-bit column. A power then costs 585
// squarings and 586 products instead of 4096 squarings and about 820 products, and every column
// reads the whole table, so the sequence of operations and memory reads is the same whatever the
// exponent is. Building the table costs about one exponentiation; keep it for a base that is used
// again and again (the own key's generator).
//
// After init, pow() only reads: one FixedBasePow may serve several threads at once.
#pragma once

#include <memory>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/mod_context.h"
#include "crypto/mont_domain.h"

namespace olm {

inline constexpr unsigned kCombTeeth = 7;
inline constexpr unsigned kCombColumns = (4096 + kCombTeeth - 1) / kCombTeeth;  // 586
inline constexpr size_t kCombEntries = size_t(1) << kCombTeeth;

// The column index: bit c of each row j (bit c + 586 j of e), row 0 lowest.
inline size_t comb_column(const BigNum& e, unsigned c) {
  size_t index = 0;
  for (unsigned j = 0; j < kCombTeeth; ++j) {
    const unsigned bit = c + kCombColumns * j;
    const size_t b = bit < 4096 ? size_t(test_bit(e, bit)) : 0;
    index |= b << j;
  }
  return index;
}

// table[i] = product over the set bits j of i of base^(2^(586 j)), in Montgomery form.
template <class D>
void comb_build(const D& d, typename D::Elem* table, const BigNum& base) {
  using Elem = typename D::Elem;
  Elem row[kCombTeeth];
  d.to_mont(row[0], base);
  for (unsigned j = 1; j < kCombTeeth; ++j) {
    row[j] = row[j - 1];
    for (unsigned s = 0; s < kCombColumns; ++s) d.sqr(row[j], row[j]);
  }
  d.one(table[0]);
  for (size_t i = 1; i < kCombEntries; ++i) {
    unsigned j = 0;
    while (((i >> j) & 1) == 0) ++j;
    d.mul(table[i], table[i & ~(size_t(1) << j)], row[j]);
  }
}

// out = base^e over all 4096 bits of e.
template <class D>
void comb_pow(const D& d, BigNum& out, const typename D::Elem* table, const BigNum& e) {
  using Elem = typename D::Elem;
  Elem acc, pick;
  D::lookup(acc, table, kCombEntries, comb_column(e, kCombColumns - 1));
  for (unsigned c = kCombColumns - 1; c-- > 0;) {
    d.sqr(acc, acc);
    D::lookup(pick, table, kCombEntries, comb_column(e, c));
    d.mul(acc, acc, pick);
  }
  d.from_mont(out, acc);
  wipe_elems(&acc, 1);
  wipe_elems(&pick, 1);
}

class FixedBasePow {
 public:
  FixedBasePow() = default;
  ~FixedBasePow();
  FixedBasePow(const FixedBasePow&) = delete;
  FixedBasePow& operator=(const FixedBasePow&) = delete;

  // Builds the table for base (reduced modulo the modulus first); false for an even modulus.
  bool init(const BigNum& base, const BigNum& modulus);
  bool ready() const { return ready_; }
  // out = base^e mod modulus; the same operations whatever e is.
  void pow(BigNum& out, const BigNum& e) const;

 private:
  bool ready_ = false;
  bool ifma_ = false;
  Montgomery mont_;
  MontgomeryIfma mont_ifma_;
  std::vector<Mont64Domain::Elem> table_;
  std::vector<IfmaDomain::Elem> table_ifma_;
};

}  // namespace olm
