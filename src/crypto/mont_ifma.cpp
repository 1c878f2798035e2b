/*
 * Montgomery arithmetic on 80 limbs of 52 bits using AVX-512 IFMA. init derives the negated
 * inverse, R mod m and R^2 mod m from the modulus. to_mont and from_mont convert through products
 * with R^2 and with 1. pow runs a fixed 5-bit window exponentiation over a 32-entry table that is
 * read by a full scan. The vector kernels amm and lookup_ifma are built only for x86-64, through a
 * per-function target attribute; elsewhere they are empty and detect_ifma reports false, so init
 * fails before either runs. Temporaries are overwritten with FastRandom words before returning.
 */
#include "crypto/mont_ifma.h"

#include <cstring>

#include "crypto/bignum_limbs.h"
#include "crypto/random_pool.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace olm {

namespace {

using Limb = MontgomeryIfma::Limb;
using Elem = MontgomeryIfma::Elem;
constexpr size_t kLimbs = MontgomeryIfma::kLimbs;
// Ten 512-bit vectors of eight 64-bit lanes hold the 80 limbs.
constexpr size_t kVectors = kLimbs / 8;
constexpr Limb kMask52 = (Limb(1) << 52) - 1;
constexpr unsigned kWindowBits = 5;
constexpr size_t kTableSize = size_t(1) << kWindowBits;

void wipe_elems(Elem* e, size_t n) {
  fast_random_words(reinterpret_cast<uint32_t*>(e), n * sizeof(Elem) / sizeof(uint32_t));
}

// Kept out of line so that its 8 KiB array covers stack just below the caller's frame; 2 * 1024
// 32-bit words fill all 1024 limbs, and the empty asm keeps the stores.
[[gnu::noinline]] void scrub_stack() {
  Limb junk[1024];
  fast_random_words(reinterpret_cast<uint32_t*>(junk), 2 * 1024);
  __asm__ volatile("" : : "r"(junk) : "memory");
}

#if defined(__x86_64__)

// Lets only these functions use AVX-512 instructions while the rest of the file keeps the base
// instruction set.
#define OLM_IFMA __attribute__((target("avx512f,avx512ifma")))

// GCC 12's AVX-512 intrinsics start some results from an "undefined" register value, which its
// own -Wuninitialized reports once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// r = a * b / 2^4160 mod m, below 2m for a and b below 2m (all normalised limbs).
// Operand scanning: per limb b[i], the low halves of a * b[i] and u * m go in, the lowest limb
// (now divisible by 2^52) leaves as a carry while every lane moves down one, and the high halves
// go in one lane lower. A lane gathers at most 4 * 80 halves of 52 bits: below 2^61.
OLM_IFMA void amm(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb minv) {
  __m512i av[kVectors], mv[kVectors], acc[kVectors];
  const __m512i zero = _mm512_setzero_si512();
#pragma GCC unroll 10
  for (size_t k = 0; k < kVectors; ++k) {
    av[k] = _mm512_load_si512(a + 8 * k);
    mv[k] = _mm512_load_si512(m + 8 * k);
    acc[k] = zero;
  }
  const Limb m0 = m[0];
  for (size_t i = 0; i < kLimbs; ++i) {
    const __m512i bi = _mm512_set1_epi64(static_cast<long long>(b[i]));
#pragma GCC unroll 10
    for (size_t k = 0; k < kVectors; ++k) acc[k] = _mm512_madd52lo_epu64(acc[k], av[k], bi);
    const Limb t0 = Limb(_mm_cvtsi128_si64(_mm512_castsi512_si128(acc[0])));
    // Since minv is -m^-1 mod 2^52, t0 + u * m0 is divisible by 2^52, so adding u * m zeroes limb
    // 0 below bit 52.
    const Limb u = (t0 * minv) & kMask52;
    const __m512i uv = _mm512_set1_epi64(static_cast<long long>(u));
#pragma GCC unroll 10
    for (size_t k = 0; k < kVectors; ++k) acc[k] = _mm512_madd52lo_epu64(acc[k], mv[k], uv);
    // The low 52 bits of lane 0 are now zero; only the part above them survives, as a carry into
    // the next limb.
    const Limb carry = (t0 + ((u * m0) & kMask52)) >> 52;
#pragma GCC unroll 10
    // alignr shifts the pair (acc[k+1], acc[k]) by one lane, so lane 0 of each vector moves into
    // lane 7 of the one below; dropping the old lane 0 is the division by 2^52.
    for (size_t k = 0; k + 1 < kVectors; ++k) acc[k] = _mm512_alignr_epi64(acc[k + 1], acc[k], 1);
    acc[kVectors - 1] = _mm512_alignr_epi64(zero, acc[kVectors - 1], 1);
    acc[0] = _mm512_add_epi64(acc[0], _mm512_maskz_set1_epi64(1, static_cast<long long>(carry)));
#pragma GCC unroll 10
    for (size_t k = 0; k < kVectors; ++k) {
      // A high half weighs 2^52 more than its low half, which after the shift is exactly the lane
      // it now enters.
      acc[k] = _mm512_madd52hi_epu64(acc[k], av[k], bi);
      acc[k] = _mm512_madd52hi_epu64(acc[k], mv[k], uv);
    }
  }
  alignas(64) Limb t[kLimbs];
#pragma GCC unroll 10
  for (size_t k = 0; k < kVectors; ++k) _mm512_store_si512(t + 8 * k, acc[k]);
  // Lanes may exceed 52 bits, so carries are passed upward and every output limb ends below 2^52.
  Limb c = 0;
  for (size_t i = 0; i < kLimbs; ++i) {
    const Limb v = t[i] + c;
    r[i] = v & kMask52;
    c = v >> 52;
  }
}

// Every entry is loaded, but the compare mask is all ones only for j == index, so only that masked
// move takes effect; an index at or beyond count leaves out zero.
OLM_IFMA void lookup_ifma(Elem& out, const Elem* table, size_t count, size_t index) {
  __m512i o[kVectors];
  const __m512i want = _mm512_set1_epi64(static_cast<long long>(index));
#pragma GCC unroll 10
  for (size_t k = 0; k < kVectors; ++k) o[k] = _mm512_setzero_si512();
  for (size_t j = 0; j < count; ++j) {
    const __mmask8 pick = _mm512_cmpeq_epi64_mask(_mm512_set1_epi64(static_cast<long long>(j)), want);
#pragma GCC unroll 10
    for (size_t k = 0; k < kVectors; ++k) o[k] = _mm512_mask_mov_epi64(o[k], pick, _mm512_load_si512(table[j].v + 8 * k));
  }
#pragma GCC unroll 10
  for (size_t k = 0; k < kVectors; ++k) _mm512_store_si512(out.v + 8 * k, o[k]);
}

#pragma GCC diagnostic pop

bool detect_ifma() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma"); }

#else

void amm(Limb*, const Limb*, const Limb*, const Limb*, Limb) {}
void lookup_ifma(Elem&, const Elem*, size_t, size_t) {}
bool detect_ifma() { return false; }

#endif

}  // namespace

// Limb i starts at bit 52i, and a limb shifted by up to 31 bits spans at most 83 bits, so three
// 32-bit words suffice; for example, i = 1 reads words 1 to 3 and shifts right by 20. Words past
// the BigNum count as zero.
void ifma_from_bignum(Elem& out, const BigNum& a) {
  for (size_t i = 0; i < kLimbs; ++i) {
    const size_t pos = 52 * i;
    const size_t word = pos >> 5;
    unsigned __int128 v = 0;
    for (size_t k = 0; k < 3; ++k) {
      if (word + k < kBigNumWords) v |= static_cast<unsigned __int128>(a.w[word + k]) << (32 * k);
    }
    out.v[i] = Limb(v >> (pos & 31)) & kMask52;
  }
}

// Limbs join a bit buffer until it holds 32 bits, then one word leaves. Example: word 0 takes limb
// 0 (52 bits, 20 left over); word 1 adds limb 1 at bit 20 (72, then 40 left); word 2 needs no new
// limb.
void ifma_to_bignum(BigNum& out, const Elem& a) {
  unsigned __int128 bits = 0;
  unsigned have = 0;
  size_t next = 0;
  for (size_t w = 0; w < kBigNumWords; ++w) {
    while (have < 32) {
      bits |= static_cast<unsigned __int128>(a.v[next++]) << have;
      have += 52;
    }
    out.w[w] = uint32_t(bits);
    bits >>= 32;
    have -= 32;
  }
}

bool MontgomeryIfma::available() {
  static const bool yes = detect_ifma();
  return yes;
}

MontgomeryIfma::~MontgomeryIfma() {
  wipe_elems(&r2_, 1);
  wipe_elems(&one_, 1);
}

bool MontgomeryIfma::init(const BigNum& m) {
  // Cleared first so that any failed call leaves the object not ready.
  ready_ = false;
  // An even modulus has no inverse mod 2^52, and the reduction needs one.
  if (!available() || (m.w[0] & 1) == 0) return false;
  modulus_ = m;
  ifma_from_bignum(m_, m);
  // Newton's iteration for m^-1 mod 2^64 (3 correct bits to start, doubling each step).
  const Limb low = Limb(m.w[0]) | (Limb(m.w[1]) << 32);
  Limb inv = low;
  // Every odd x has x * x = 1 mod 8, so x is its own inverse to 3 bits; five doublings reach 96
  // bits, which covers 64.
  for (int i = 0; i < 5; ++i) inv *= 2 - low * inv;
  minv_ = (Limb(0) - inv) & kMask52;

  uint32_t r[kWideNumWords] = {};
  // Word 130 holds bit 130 * 32 = 4160, so this 131-word number is R and the remainder is R mod m.
  r[130] = 1;  // 2^4160
  BigNum one{};
  div_mod(nullptr, &one, r, m, 131);
  ifma_from_bignum(one_, one);
  WideNum sq;
  // (R mod m)^2 has the same remainder as R^2 and fits the wide product.
  olm::mul(sq, one, one);
  BigNum r2{};
  div_mod(nullptr, &r2, sq.w, m, kWideNumWords);
  ifma_from_bignum(r2_, r2);
  wipe(sq);
  ready_ = true;
  return true;
}

void MontgomeryIfma::to_mont(Elem& r, const BigNum& a) const {
  Elem la;
  ifma_from_bignum(la, a);
  // The Montgomery product a * R^2 / R gives a * R mod m.
  mul(r, la, r2_);
  wipe_elems(&la, 1);
}

void MontgomeryIfma::from_mont(BigNum& r, const Elem& a) const {
  Elem unit{};
  unit.v[0] = 1;
  Elem t;
  mul(t, a, unit);  // a / R mod m, at most m
  BigNum x{};
  ifma_to_bignum(x, t);
  limbs::Limb lx[limbs::kLimbs], lm[limbs::kLimbs], d[limbs::kLimbs];
  limbs::from_bignum(lx, x);
  limbs::from_bignum(lm, modulus_);
  // borrow is 0 exactly when x >= m, and the mask is then all ones, so select can bring in d = x -
  // m without a branch on the value.
  const limbs::Limb borrow = limbs::sub(d, lx, lm);
  limbs::select(lx, d, limbs::Limb(0) - (borrow ^ 1));
  limbs::to_bignum(r, lx);
  wipe_elems(&t, 1);
  wipe(x);
  fast_random_words(reinterpret_cast<uint32_t*>(lx), 2 * limbs::kLimbs);
  fast_random_words(reinterpret_cast<uint32_t*>(d), 2 * limbs::kLimbs);
}

void MontgomeryIfma::mul(Elem& r, const Elem& a, const Elem& b) const { amm(r.v, a.v, b.v, m_.v, minv_); }

void MontgomeryIfma::lookup(Elem& out, const Elem* table, size_t count, size_t index) {
  lookup_ifma(out, table, count, index);
}

void MontgomeryIfma::pow(Elem& r, const Elem& base, const BigNum& e) const {
  Elem table[kTableSize];
  // Entry i is base^i in Montgomery form; entry 0 is R mod m.
  table[0] = one_;
  table[1] = base;
  for (size_t i = 2; i < kTableSize; ++i) mul(table[i], table[i - 1], base);

  // Window k covers exponent bits [k*w, k*w + w).
  auto window = [&e](size_t k) -> size_t {
    const size_t pos = k * kWindowBits;
    const size_t word = pos >> 5;
    uint64_t v = e.w[word];
    if (word + 1 < kBigNumWords) v |= uint64_t(e.w[word + 1]) << 32;
    return size_t(v >> (pos & 31)) & (kTableSize - 1);
  };
  Elem acc, pick;
  constexpr size_t kWindows = (4096 + kWindowBits - 1) / kWindowBits;
  lookup(acc, table, kTableSize, window(kWindows - 1));
  // k runs from 818 down to 0 (820 windows in all). Each step squares five times and always
  // multiplies, even by entry 0, so the work is the same for every exponent.
  for (size_t k = kWindows - 1; k-- > 0;) {
    for (unsigned s = 0; s < kWindowBits; ++s) sqr(acc, acc);
    lookup(pick, table, kTableSize, window(k));
    mul(acc, acc, pick);
  }
  r = acc;
  wipe_elems(table, kTableSize);
  wipe_elems(&acc, 1);
  wipe_elems(&pick, 1);
  scrub_stack();
}

}  // namespace olm
