/*
 * Builds and evaluates FixedBasePow's comb table: init rejects a zero or even modulus, reduces the
 * base, takes the IFMA domain when its set-up succeeds and the 64-bit Montgomery domain otherwise,
 * and fills that domain's table; pow runs the comb on whichever table init filled.
 */
#include "crypto/fixed_base.h"

namespace olm {

namespace {

// The kernels keep products in stack scratch; overwrite it once a power of a secret is done.
[[gnu::noinline]] void scrub_stack() {
  uint32_t junk[2048];
  fast_random_words(junk, 2048);
  // The empty asm takes the array and clobbers memory, so the random writes cannot be dropped as
  // dead stores.
  __asm__ volatile("" : : "r"(junk) : "memory");
}

}  // namespace

FixedBasePow::~FixedBasePow() {
  if (!table_.empty()) wipe_elems(table_.data(), table_.size());
  if (!table_ifma_.empty()) wipe_elems(table_ifma_.data(), table_ifma_.size());
}

bool FixedBasePow::init(const BigNum& base, const BigNum& modulus) {
  // Cleared first, so a failed init leaves the object not ready.
  ready_ = false;
  if (is_zero(modulus) || (modulus.w[0] & 1) == 0) return false;
  BigNum b{};
  div_mod(nullptr, &b, base.w, modulus, kBigNumWords);
  ifma_ = mont_ifma_.init(modulus);
  if (ifma_) {
    table_ifma_.resize(kCombEntries);
    comb_build(IfmaDomain(mont_ifma_), table_ifma_.data(), b);
  } else {
    if (!mont_.init(modulus)) return false;
    table_.resize(kCombEntries);
    comb_build(Mont64Domain(mont_), table_.data(), b);
  }
  ready_ = true;
  return true;
}

void FixedBasePow::pow(BigNum& out, const BigNum& e) const {
  if (ifma_) comb_pow(IfmaDomain(mont_ifma_), out, table_ifma_.data(), e);
  else comb_pow(Mont64Domain(mont_), out, table_.data(), e);
  scrub_stack();
}

}  // namespace olm
