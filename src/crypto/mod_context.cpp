#include "crypto/mod_context.h"

#include <cstring>

#include "crypto/jacobi.h"
#include "crypto/prime_table.h"
#include "crypto/random_pool.h"

namespace olm {

namespace {

using limbs::Limb;
constexpr size_t kLimbs = limbs::kLimbs;
constexpr unsigned kWindowBits = 5;
constexpr size_t kTableSize = size_t(1) << kWindowBits;

void wipe_limbs(Limb* a, size_t n) { fast_random_words(reinterpret_cast<uint32_t*>(a), 2 * n); }
template <size_t N>
void wipe_limbs(Limb (&a)[N]) {
  wipe_limbs(a, N);
}

// The kernels keep their products in stack scratch; this overwrites the stack below the caller,
// where their frames were, once a computation with secrets is done.
[[gnu::noinline]] void scrub_stack() {
  Limb junk[512];
  wipe_limbs(junk);
  __asm__ volatile("" : : "r"(junk) : "memory");
}

BigNum one_number() { return BigNum::from_word(1); }

bool is_one(const BigNum& a) { return compare(a, one_number()) == 0; }

// out = a mod m for a BigNum a (m non-zero).
void reduce(BigNum& out, const BigNum& a, const BigNum& m) { div_mod(nullptr, &out, a.w, m, kBigNumWords); }

// out = a mod m without a branch or an address that depends on a: for a modulus of 4096 bits every
// a lies below 2m, so one conditional subtraction, taken by mask, is the whole reduction. Other
// moduli (a public property) go through the division.
void reduce_secret(BigNum& out, const BigNum& a, const BigNum& m) {
  if ((m.w[kBigNumWords - 1] >> 31) == 0) {
    reduce(out, a, m);
    return;
  }
  BigNum d{};
  const uint32_t keep = 0u - sub(d, a, m);  // all ones when a < m
  for (size_t i = 0; i < kBigNumWords; ++i) out.w[i] = (a.w[i] & keep) | (d.w[i] & ~keep);
  wipe(d);
}

// out = u0 + q * u1, all significant words; the result must fit 128 words.
void mul_add_trimmed(BigNum& out, const BigNum& u0, const BigNum& q, const BigNum& u1) {
  size_t nq = kBigNumWords, nu = kBigNumWords;
  while (nq > 0 && q.w[nq - 1] == 0) --nq;
  while (nu > 0 && u1.w[nu - 1] == 0) --nu;
  uint32_t t[kWideNumWords + 1] = {};
  std::memcpy(t, u0.w, sizeof u0.w);
  for (size_t i = 0; i < nq; ++i) {
    uint64_t c = 0;
    for (size_t j = 0; j < nu; ++j) {
      const uint64_t p = uint64_t(q.w[i]) * u1.w[j] + t[i + j] + c;
      t[i + j] = uint32_t(p);
      c = p >> 32;
    }
    for (size_t k = i + nu; c != 0 && k <= kWideNumWords; ++k) {
      const uint64_t s = uint64_t(t[k]) + c;
      t[k] = uint32_t(s);
      c = s >> 32;
    }
  }
  std::memcpy(out.w, t, sizeof out.w);
}

}  // namespace

// --- Montgomery ---------------------------------------------------------------------------------

Montgomery::~Montgomery() {
  wipe_limbs(r2_);
  wipe_limbs(one_);
}

bool Montgomery::init(const BigNum& m) {
  ready_ = false;
  if ((m.w[0] & 1) == 0) return false;
  modulus_ = m;
  limbs::from_bignum(m_, m);
  // Newton's iteration for m^-1 mod 2^64: each step doubles the correct low bits (3 to start).
  Limb inv = m_[0];
  for (int i = 0; i < 5; ++i) inv *= 2 - m_[0] * inv;
  minv_ = Limb(0) - inv;

  uint32_t r[kWideNumWords] = {};
  r[kBigNumWords] = 1;  // 2^4096
  BigNum one{};
  div_mod(nullptr, &one, r, m, kBigNumWords + 1);
  limbs::from_bignum(one_, one);
  WideNum sq;
  olm::mul(sq, one, one);
  BigNum r2{};
  div_mod(nullptr, &r2, sq.w, m, kWideNumWords);
  limbs::from_bignum(r2_, r2);
  ready_ = true;
  return true;
}

void Montgomery::to_mont(Limb r[kLimbs], const BigNum& a) const {
  Limb la[kLimbs];
  limbs::from_bignum(la, a);
  mul(r, la, r2_);
  wipe_limbs(la);
}

void Montgomery::from_mont(BigNum& r, const Limb a[kLimbs]) const {
  Limb one[kLimbs] = {1};
  Limb out[kLimbs];
  mul(out, a, one);
  limbs::to_bignum(r, out);
  wipe_limbs(out);
}

void Montgomery::mul(Limb r[kLimbs], const Limb a[kLimbs], const Limb b[kLimbs]) const {
  limbs::mont_mul(r, a, b, m_, minv_);
}

void Montgomery::sqr(Limb r[kLimbs], const Limb a[kLimbs]) const { limbs::mont_sqr(r, a, m_, minv_); }

void Montgomery::dbl(Limb r[kLimbs], const Limb a[kLimbs]) const {
  Limb t[kLimbs];
  Limb carry = 0;
  for (size_t i = 0; i < kLimbs; ++i) {
    const Limb v = a[i];
    t[i] = (v << 1) | carry;
    carry = v >> 63;
  }
  Limb d[kLimbs];
  const Limb borrow = limbs::sub(d, t, m_);
  const Limb mask = Limb(0) - (carry | (borrow ^ 1));
  for (size_t i = 0; i < kLimbs; ++i) r[i] = (d[i] & mask) | (t[i] & ~mask);
}

void Montgomery::pow(Limb r[kLimbs], const Limb base[kLimbs], const BigNum& e) const {
  Limb table[kTableSize][kLimbs];
  std::memcpy(table[0], one_, sizeof table[0]);
  std::memcpy(table[1], base, sizeof table[1]);
  for (size_t i = 2; i < kTableSize; ++i) mul(table[i], table[i - 1], base);

  // Window k covers exponent bits [k*w, k*w + w); the entry is picked by scanning the whole table.
  auto window = [&e](size_t k) -> Limb {
    const size_t pos = k * kWindowBits;
    const size_t word = pos >> 5;
    uint64_t v = e.w[word];
    if (word + 1 < kBigNumWords) v |= uint64_t(e.w[word + 1]) << 32;
    return Limb(v >> (pos & 31)) & (kTableSize - 1);
  };
  Limb acc[kLimbs], pick[kLimbs];
  auto lookup = [&table](Limb out[kLimbs], Limb index) {
    for (size_t i = 0; i < kLimbs; ++i) out[i] = 0;
    for (size_t j = 0; j < kTableSize; ++j) {
      const Limb mask = Limb(0) - (((Limb(j) ^ index) - 1) >> 63);
      for (size_t i = 0; i < kLimbs; ++i) out[i] |= table[j][i] & mask;
    }
  };
  constexpr size_t kWindows = (4096 + kWindowBits - 1) / kWindowBits;
  lookup(acc, window(kWindows - 1));
  for (size_t k = kWindows - 1; k-- > 0;) {
    for (unsigned s = 0; s < kWindowBits; ++s) sqr(acc, acc);
    lookup(pick, window(k));
    mul(acc, acc, pick);
  }
  std::memcpy(r, acc, sizeof acc);
  wipe_limbs(&table[0][0], kTableSize * kLimbs);
  wipe_limbs(acc);
  wipe_limbs(pick);
  scrub_stack();
}

// --- ModContext ---------------------------------------------------------------------------------

bool ModContext::prepare(const BigNum& modulus) {
  if (mont_.ready() && compare(mont_.modulus(), modulus) == 0) return true;
  return mont_.init(modulus);
}

bool ModContext::prepare_ifma(const BigNum& modulus) {
  if (!MontgomeryIfma::available()) return false;
  if (ifma_.ready() && compare(ifma_.modulus(), modulus) == 0) return true;
  return ifma_.init(modulus);
}

bool ModContext::mod_exp(BigNum& out, const BigNum& base, const BigNum& exponent, const BigNum& modulus) {
  if (is_zero(modulus)) return false;
  BigNum b{};
  reduce_secret(b, base, modulus);
  if (prepare_ifma(modulus)) {
    MontgomeryIfma::Elem lb, lr;
    ifma_.to_mont(lb, b);
    ifma_.pow(lr, lb, exponent);
    ifma_.from_mont(out, lr);
    fast_random_words(reinterpret_cast<uint32_t*>(&lb), sizeof lb / 4);
    fast_random_words(reinterpret_cast<uint32_t*>(&lr), sizeof lr / 4);
    wipe(b);
    scrub_stack();  // from_mont's product, the result, is in the kernel's scratch
    return true;
  }
  if (prepare(modulus)) {
    Limb lb[kLimbs], lr[kLimbs];
    mont_.to_mont(lb, b);
    mont_.pow(lr, lb, exponent);
    mont_.from_mont(out, lr);
    wipe_limbs(lb);
    wipe_limbs(lr);
    wipe(b);
    scrub_stack();  // from_mont's product, the result, is in the kernel's scratch
    return true;
  }
  // Even modulus: right-to-left square-and-multiply through full products and division.
  BigNum acc{}, prod{};
  reduce(acc, one_number(), modulus);
  WideNum t;
  for (unsigned bit = 0; bit < 4096; ++bit) {
    mul(t, acc, b);
    div_mod(nullptr, &prod, t.w, modulus, kWideNumWords);
    const uint32_t mask = 0u - uint32_t(test_bit(exponent, bit));
    for (size_t i = 0; i < kBigNumWords; ++i) acc.w[i] = (prod.w[i] & mask) | (acc.w[i] & ~mask);
    mul(t, b, b);
    div_mod(nullptr, &b, t.w, modulus, kWideNumWords);
  }
  out = acc;
  wipe(acc);
  wipe(prod);
  wipe(b);
  wipe(t);
  return true;
}

bool ModContext::mod_mul(BigNum& out, const BigNum& a, const BigNum& b, const BigNum& modulus) {
  if (is_zero(modulus)) return false;
  BigNum ra{}, rb{};
  reduce_secret(ra, a, modulus);
  reduce_secret(rb, b, modulus);
  if (prepare(modulus)) {
    // (a * 2^4096) * b / 2^4096 = a * b.
    Limb la[kLimbs], lb[kLimbs], lr[kLimbs];
    mont_.to_mont(la, ra);
    limbs::from_bignum(lb, rb);
    mont_.mul(lr, la, lb);
    limbs::to_bignum(out, lr);
    wipe_limbs(la);
    wipe_limbs(lb);
    wipe_limbs(lr);
  } else {
    WideNum t;
    mul(t, ra, rb);
    div_mod(nullptr, &out, t.w, modulus, kWideNumWords);
    wipe(t);
  }
  wipe(ra);
  wipe(rb);
  scrub_stack();
  return true;
}

bool ModContext::mod_inverse(BigNum& out, const BigNum& a, const BigNum& modulus) {
  if (is_zero(modulus)) return false;
  // Extended Euclid keeping the magnitudes of the coefficients of a; their signs alternate.
  BigNum r0 = modulus, r1{}, u0{}, u1 = one_number(), q{}, r2{}, u2{};
  reduce(r1, a, modulus);
  unsigned steps = 0;
  while (!is_zero(r1)) {
    div_mod(q.w, &r2, r0.w, r1, kBigNumWords);
    mul_add_trimmed(u2, u0, q, u1);
    r0 = r1;
    r1 = r2;
    u0 = u1;
    u1 = u2;
    ++steps;
  }
  const bool ok = is_one(r0);
  if (ok) {
    if ((steps & 1) == 1 || is_zero(u0)) out = u0;
    else sub(out, modulus, u0);
  }
  for (BigNum* n : {&r0, &r1, &u0, &u1, &q, &r2, &u2}) wipe(*n);
  return ok;
}

bool ModContext::is_generator(const BigNum& g, const BigNum& p) {
  BigNum t{};
  if (!mod_mul(t, g, g, p) || is_one(t)) return false;
  // For a prime p, g^((p-1)/2) mod p is 1 exactly when the Legendre symbol (g / p) is 1 (Euler's
  // criterion), and the symbol costs a fraction of the exponentiation. g and p are public here.
  if (is_table_prime(p)) {
    reduce(t, g, p);
    return jacobi(t, p) != 1;
  }
  BigNum e = p;
  shift_right_one(e);
  mod_exp(t, g, e, p);
  return !is_one(t);
}

bool mod_exp(BigNum& out, const BigNum& base, const BigNum& exponent, const BigNum& modulus) {
  ModContext ctx;
  return ctx.mod_exp(out, base, exponent, modulus);
}
bool mod_mul(BigNum& out, const BigNum& a, const BigNum& b, const BigNum& modulus) {
  ModContext ctx;
  return ctx.mod_mul(out, a, b, modulus);
}
bool mod_inverse(BigNum& out, const BigNum& a, const BigNum& modulus) {
  ModContext ctx;
  return ctx.mod_inverse(out, a, modulus);
}
bool is_generator(const BigNum& g, const BigNum& p) {
  ModContext ctx;
  return ctx.is_generator(g, p);
}

}  // namespace olm
