/*
 * Fixed-size unsigned arithmetic on BigNum words, word 0 least significant. add and sub report the
 * carry or borrow out of the top word instead of widening, and compare and is_zero read every
 * word. mul and div_mod overwrite their scratch buffers with fast_random_words before returning,
 * as wipe does for whole numbers.
 */
#include "crypto/bignum.h"

#include <bit>
#include <cstring>

#include "crypto/bignum_limbs.h"
#include "crypto/random_pool.h"
#include "base/byte_order.h"

namespace olm {

bool operator==(const BigNum& a, const BigNum& b) { return compare(a, b) == 0; }

int compare(const BigNum& a, const BigNum& b) {
  // No early exit: the highest differing word decides.
  int32_t result = 0;
  for (size_t i = 0; i < kBigNumWords; ++i) {
    // gt is the borrow bit of b - a, set exactly when a.w[i] > b.w[i], and lt mirrors it. With 5
    // against 3, gt is 1, lt is 0 and the word votes 1.
    const int32_t gt = int32_t((uint64_t(b.w[i]) - a.w[i]) >> 63);
    const int32_t lt = int32_t((uint64_t(a.w[i]) - b.w[i]) >> 63);
    const int32_t differs = -(gt | lt);
    // A differing word overwrites the result and an equal word keeps it. The last differing word,
    // the most significant, therefore decides between -1, 0 and 1.
    result = (result & ~differs) | ((gt - lt) & differs);
  }
  return result;
}

uint32_t add(BigNum& out, const BigNum& a, const BigNum& b) {
  uint64_t carry = 0;
  for (size_t i = 0; i < kBigNumWords; ++i) {
    const uint64_t s = uint64_t(a.w[i]) + b.w[i] + carry;
    out.w[i] = uint32_t(s);
    carry = s >> 32;
  }
  return uint32_t(carry);
}

uint32_t sub(BigNum& out, const BigNum& a, const BigNum& b) {
  uint64_t borrow = 0;
  for (size_t i = 0; i < kBigNumWords; ++i) {
    const uint64_t d = uint64_t(a.w[i]) - b.w[i] - borrow;
    out.w[i] = uint32_t(d);
    // A negative difference wraps and sets bit 32: 0 - 1 leaves 0xFFFFFFFF and a borrow of 1.
    borrow = (d >> 32) & 1;
  }
  return uint32_t(borrow);
}

void shift_right_one(BigNum& a) {
  for (size_t i = 0; i + 1 < kBigNumWords; ++i) a.w[i] = (a.w[i] >> 1) | (a.w[i + 1] << 31);
  a.w[kBigNumWords - 1] >>= 1;
}

bool is_zero(const BigNum& a) {
  uint32_t any = 0;
  for (uint32_t v : a.w) any |= v;
  return any == 0;
}

unsigned bit_length(const BigNum& a) {
  for (size_t i = kBigNumWords; i > 0; --i) {
    // A top nonzero word w[1] = 1 gives 32 + 32 - 31 = 33.
    if (a.w[i - 1] != 0) return unsigned(32 * (i - 1) + 32 - std::countl_zero(a.w[i - 1]));
  }
  return 0;
}

void mul(WideNum& out, const BigNum& a, const BigNum& b) {
  limbs::Limb la[limbs::kLimbs], lb[limbs::kLimbs], lp[2 * limbs::kLimbs];
  limbs::from_bignum(la, a);
  limbs::from_bignum(lb, b);
  limbs::mul(lp, la, lb);
  // Each product limb gives two output words, low first.
  for (size_t i = 0; i < 2 * limbs::kLimbs; ++i) {
    out.w[2 * i] = uint32_t(lp[i]);
    out.w[2 * i + 1] = uint32_t(lp[i] >> 32);
  }
  fast_random_words(reinterpret_cast<uint32_t*>(la), 2 * limbs::kLimbs);
  fast_random_words(reinterpret_cast<uint32_t*>(lb), 2 * limbs::kLimbs);
  fast_random_words(reinterpret_cast<uint32_t*>(lp), 4 * limbs::kLimbs);
}

// Long division on 32-bit digits (Knuth's algorithm D).
bool div_mod(uint32_t* quotient, BigNum* remainder, const uint32_t* a, const BigNum& b,
             size_t word_count) {
  // Returns false for no words, too many words, a null dividend or a zero divisor, leaving the
  // outputs untouched.
  if (word_count == 0 || word_count > kWideNumWords || a == nullptr) return false;
  size_t n = kBigNumWords;
  while (n > 0 && b.w[n - 1] == 0) --n;
  if (n == 0) return false;
  size_t m = word_count;
  while (m > 0 && a[m - 1] == 0) --m;

  uint32_t q[kWideNumWords] = {};
  uint32_t r[kBigNumWords] = {};
  // n and m count significant words. With fewer dividend words than divisor words, the quotient is
  // 0 and the remainder is the dividend.
  if (m < n) {
    for (size_t i = 0; i < m; ++i) r[i] = a[i];
  } else if (n == 1) {
    const uint64_t d = b.w[0];
    uint64_t rem = 0;
    for (size_t j = m; j > 0; --j) {
      const uint64_t cur = (rem << 32) | a[j - 1];
      q[j - 1] = uint32_t(cur / d);
      rem = cur % d;
    }
    r[0] = uint32_t(rem);
  } else {
    // Shifts both numbers left until the divisor's top word has its top bit set; a top word of
    // 0x00010000 gives s = 15. un takes one extra word for the bits shifted out at the top.
    const int s = std::countl_zero(b.w[n - 1]);
    uint32_t vn[kBigNumWords];
    uint32_t un[kWideNumWords + 1];
    auto shl = [s](uint32_t hi, uint32_t lo) {
      return s == 0 ? hi : uint32_t((hi << s) | (lo >> (32 - s)));
    };
    for (size_t i = n - 1; i > 0; --i) vn[i] = shl(b.w[i], b.w[i - 1]);
    vn[0] = b.w[0] << s;
    un[m] = s == 0 ? 0 : a[m - 1] >> (32 - s);
    for (size_t i = m - 1; i > 0; --i) un[i] = shl(a[i], a[i - 1]);
    un[0] = a[0] << s;

    const uint64_t base = uint64_t(1) << 32;
    for (size_t j = m - n + 1; j-- > 0;) {
      const uint64_t num = (uint64_t(un[j + n]) << 32) | un[j + n - 1];
      uint64_t qhat = num / vn[n - 1];
      uint64_t rhat = num % vn[n - 1];
      // The estimate from the top two words is lowered while the next divisor word shows it too
      // large; the loop stops once rhat overflows 32 bits.
      while (qhat >= base || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
        --qhat;
        rhat += vn[n - 1];
        if (rhat >= base) break;
      }
      // Subtracts qhat times vn from un[j..j+n], with k carrying the product's high half plus the
      // borrow.
      int64_t t = 0;
      int64_t k = 0;
      for (size_t i = 0; i < n; ++i) {
        const uint64_t p = qhat * vn[i];
        t = int64_t(un[i + j]) - k - int64_t(p & 0xFFFFFFFFu);
        un[i + j] = uint32_t(t);
        k = int64_t(p >> 32) - (t >> 32);
      }
      t = int64_t(un[j + n]) - k;
      un[j + n] = uint32_t(t);
      q[j] = uint32_t(qhat);
      if (t < 0) {  // qhat was one too large: add b back
        --q[j];
        uint64_t c = 0;
        for (size_t i = 0; i < n; ++i) {
          const uint64_t sum = uint64_t(un[i + j]) + vn[i] + c;
          un[i + j] = uint32_t(sum);
          c = sum >> 32;
        }
        un[j + n] = uint32_t(un[j + n] + c);
      }
    }
    // Shifting back by s undoes the normalisation, which leaves the remainder.
    for (size_t i = 0; i < n; ++i) r[i] = s == 0 ? un[i] : (un[i] >> s) | (un[i + 1] << (32 - s));
    fast_random_words(vn, kBigNumWords);
    fast_random_words(un, kWideNumWords + 1);
  }
  // Copies word_count quotient words, so the caller's buffer must hold that many.
  if (quotient != nullptr) std::memcpy(quotient, q, word_count * sizeof(uint32_t));
  if (remainder != nullptr) std::memcpy(remainder->w, r, sizeof r);
  fast_random_words(q, kWideNumWords);
  fast_random_words(r, kBigNumWords);
  return true;
}

// Both forms keep word 0 first; the wire form puts each word's most significant byte first, the
// file form its least.
void bignum_to_wire(uint8_t out[kBigNumBytes], const BigNum& a) { store_be32_words(out, a.w, kBigNumWords); }
void bignum_from_wire(BigNum& out, const uint8_t in[kBigNumBytes]) { load_be32_words(out.w, in, kBigNumWords); }
void bignum_to_file(uint8_t out[kBigNumBytes], const BigNum& a) { store_le32_words(out, a.w, kBigNumWords); }
void bignum_from_file(BigNum& out, const uint8_t in[kBigNumBytes]) { load_le32_words(out.w, in, kBigNumWords); }

// Reseeds the pool both before and after drawing the words.
void pool_random_bignum(BigNum& out) {
  pool_reseed();
  for (uint32_t& v : out.w) v = pool_random_word();
  pool_reseed();
}

void wipe(BigNum& a) { fast_random_words(a.w, kBigNumWords); }
void wipe(WideNum& a) { fast_random_words(a.w, kWideNumWords); }

}  // namespace olm
