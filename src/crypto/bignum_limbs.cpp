#include "crypto/bignum_limbs.h"

namespace olm::limbs {

namespace {
using u128 = unsigned __int128;
}

void mul(Limb out[2 * kLimbs], const Limb a[kLimbs], const Limb b[kLimbs]) {
  Limb t[2 * kLimbs];
  // Row 0 separately so t needs no clearing.
  {
    Limb c = 0;
    for (size_t j = 0; j < kLimbs; ++j) {
      const u128 p = u128(a[0]) * b[j] + c;
      t[j] = Limb(p);
      c = Limb(p >> 64);
    }
    t[kLimbs] = c;
  }
  for (size_t i = 1; i < kLimbs; ++i) {
    Limb c = 0;
    const Limb ai = a[i];
    for (size_t j = 0; j < kLimbs; ++j) {
      const u128 p = u128(ai) * b[j] + t[i + j] + c;
      t[i + j] = Limb(p);
      c = Limb(p >> 64);
    }
    t[i + kLimbs] = c;
  }
  for (size_t i = 0; i < 2 * kLimbs; ++i) out[i] = t[i];
}

namespace {

// Three-limb column accumulator: acc holds the low two limbs, hi the third.
struct Column {
  u128 acc = 0;
  Limb hi = 0;
  void mac(Limb x, Limb y) {
    const u128 p = u128(x) * y;
    acc += p;
    hi += acc < p;
  }
  void add(const Column& o) {
    acc += o.acc;
    hi += o.hi + (acc < o.acc);
  }
  void twice() {
    hi = (hi << 1) | Limb(acc >> 127);
    acc <<= 1;
  }
  // Drops the low limb (returned) and moves the rest down.
  Limb shift() {
    const Limb low = Limb(acc);
    acc = (acc >> 64) | (u128(hi) << 64);
    hi = 0;
    return low;
  }
};

// r = (t + top * 2^4096) mod m for t + top * 2^4096 < 2m.
void final_subtract(Limb r[kLimbs], const Limb t[kLimbs], Limb top, const Limb m[kLimbs]) {
  Limb d[kLimbs];
  const Limb borrow = sub(d, t, m);
  const Limb mask = Limb(0) - (top | (borrow ^ 1));
  for (size_t i = 0; i < kLimbs; ++i) r[i] = (d[i] & mask) | (t[i] & ~mask);
}

}  // namespace

// Product scanning with the reduction interleaved column by column: the products a*b and u*m
// go into separate accumulators so that the two carry chains run side by side.
void mont_mul_portable(Limb r[kLimbs], const Limb a[kLimbs], const Limb b[kLimbs], const Limb m[kLimbs],
                       Limb minv) {
  constexpr size_t n = kLimbs;
  Limb u[n], t[n];
  Column acc;
  for (size_t i = 0; i < n; ++i) {
    Column ab, um;
    for (size_t j = 0; j < i; ++j) {
      ab.mac(a[j], b[i - j]);
      um.mac(u[j], m[i - j]);
    }
    ab.mac(a[i], b[0]);
    acc.add(ab);
    acc.add(um);
    u[i] = Limb(acc.acc) * minv;
    acc.mac(u[i], m[0]);
    acc.shift();
  }
  for (size_t i = n; i < 2 * n - 1; ++i) {
    Column ab, um;
    for (size_t j = i - n + 1; j < n; ++j) {
      ab.mac(a[j], b[i - j]);
      um.mac(u[j], m[i - j]);
    }
    acc.add(ab);
    acc.add(um);
    t[i - n] = acc.shift();
  }
  t[n - 1] = acc.shift();
  final_subtract(r, t, Limb(acc.acc), m);
}

void mont_sqr_portable(Limb r[kLimbs], const Limb a[kLimbs], const Limb m[kLimbs], Limb minv) {
  constexpr size_t n = kLimbs;
  Limb u[n], t[n];
  Column acc;
  for (size_t i = 0; i < n; ++i) {
    Column off, um;
    for (size_t j = 0; 2 * j < i; ++j) off.mac(a[j], a[i - j]);
    for (size_t j = 0; j < i; ++j) um.mac(u[j], m[i - j]);
    off.twice();
    if ((i & 1) == 0) off.mac(a[i / 2], a[i / 2]);
    acc.add(off);
    acc.add(um);
    u[i] = Limb(acc.acc) * minv;
    acc.mac(u[i], m[0]);
    acc.shift();
  }
  for (size_t i = n; i < 2 * n - 1; ++i) {
    Column off, um;
    for (size_t j = i - n + 1; 2 * j < i; ++j) off.mac(a[j], a[i - j]);
    for (size_t j = i - n + 1; j < n; ++j) um.mac(u[j], m[i - j]);
    off.twice();
    if ((i & 1) == 0) off.mac(a[i / 2], a[i / 2]);
    acc.add(off);
    acc.add(um);
    t[i - n] = acc.shift();
  }
  t[n - 1] = acc.shift();
  final_subtract(r, t, Limb(acc.acc), m);
}

#if defined(__x86_64__)

namespace {

// t[0..65] += x * v[0..63], with t[65] taking only the final carry. Fully unrolled on two carry
// chains (OF for the high halves, CF for the running sum).
#define OLM_ROW_STEP(J, HPREV, HNEXT)        \
  "mulx 8*" #J "(%%rsi), %%r8, " HNEXT "\n\t" \
  "adox " HPREV ", %%r8\n\t"                  \
  "adcx 8*" #J "(%%rdi), %%r8\n\t"            \
  "movq %%r8, 8*" #J "(%%rdi)\n\t"
#define OLM_ROW_PAIR(J, J1) OLM_ROW_STEP(J, "%%r9", "%%r10") OLM_ROW_STEP(J1, "%%r10", "%%r9")

inline void row_add(Limb* t, const Limb* v, Limb x) {
  __asm__ volatile(
      "xorl %%eax, %%eax\n\t"
      "mulx (%%rsi), %%r8, %%r9\n\t"
      "adcx (%%rdi), %%r8\n\t"
      "movq %%r8, (%%rdi)\n\t"
      OLM_ROW_PAIR(1, 2) OLM_ROW_PAIR(3, 4) OLM_ROW_PAIR(5, 6) OLM_ROW_PAIR(7, 8)
      OLM_ROW_PAIR(9, 10) OLM_ROW_PAIR(11, 12) OLM_ROW_PAIR(13, 14) OLM_ROW_PAIR(15, 16)
      OLM_ROW_PAIR(17, 18) OLM_ROW_PAIR(19, 20) OLM_ROW_PAIR(21, 22) OLM_ROW_PAIR(23, 24)
      OLM_ROW_PAIR(25, 26) OLM_ROW_PAIR(27, 28) OLM_ROW_PAIR(29, 30) OLM_ROW_PAIR(31, 32)
      OLM_ROW_PAIR(33, 34) OLM_ROW_PAIR(35, 36) OLM_ROW_PAIR(37, 38) OLM_ROW_PAIR(39, 40)
      OLM_ROW_PAIR(41, 42) OLM_ROW_PAIR(43, 44) OLM_ROW_PAIR(45, 46) OLM_ROW_PAIR(47, 48)
      OLM_ROW_PAIR(49, 50) OLM_ROW_PAIR(51, 52) OLM_ROW_PAIR(53, 54) OLM_ROW_PAIR(55, 56)
      OLM_ROW_PAIR(57, 58) OLM_ROW_PAIR(59, 60) OLM_ROW_PAIR(61, 62)
      OLM_ROW_STEP(63, "%%r9", "%%r10")
      "adox %%rax, %%r10\n\t"
      "adcx 512(%%rdi), %%r10\n\t"
      "movq %%r10, 512(%%rdi)\n\t"
      "adcq $0, 520(%%rdi)\n\t"
      :
      : "S"(v), "D"(t), "d"(x)
      : "rax", "r8", "r9", "r10", "cc", "memory");
}
#undef OLM_ROW_PAIR
#undef OLM_ROW_STEP

bool detect_adx() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(0), "c"(0));
  if (eax < 7) return false;
  __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(7), "c"(0));
  return (ebx & (1u << 8)) != 0 && (ebx & (1u << 19)) != 0;  // BMI2 and ADX
}

}  // namespace

bool have_adx() {
  static const bool adx = detect_adx();
  return adx;
}

// Operand scanning: per limb of a, one row a[i]*b and one row u*m, then the window moves up a limb.
void mont_mul_adx(Limb r[kLimbs], const Limb a[kLimbs], const Limb b[kLimbs], const Limb m[kLimbs], Limb minv) {
  Limb t[2 * kLimbs + 2] = {};
  for (size_t i = 0; i < kLimbs; ++i) {
    Limb* w = t + i;
    row_add(w, b, a[i]);
    row_add(w, m, w[0] * minv);
  }
  final_subtract(r, t + kLimbs, t[2 * kLimbs], m);
}

#else

bool have_adx() { return false; }
void mont_mul_adx(Limb r[kLimbs], const Limb a[kLimbs], const Limb b[kLimbs], const Limb m[kLimbs], Limb minv) {
  mont_mul_portable(r, a, b, m, minv);
}

#endif

void mont_mul(Limb r[kLimbs], const Limb a[kLimbs], const Limb b[kLimbs], const Limb m[kLimbs], Limb minv) {
  if (have_adx()) mont_mul_adx(r, a, b, m, minv);
  else mont_mul_portable(r, a, b, m, minv);
}

void mont_sqr(Limb r[kLimbs], const Limb a[kLimbs], const Limb m[kLimbs], Limb minv) {
  if (have_adx()) mont_mul_adx(r, a, a, m, minv);
  else mont_sqr_portable(r, a, m, minv);
}

Limb sub(Limb out[kLimbs], const Limb a[kLimbs], const Limb b[kLimbs]) {
  Limb borrow = 0;
  for (size_t i = 0; i < kLimbs; ++i) {
    const u128 d = u128(a[i]) - b[i] - borrow;
    out[i] = Limb(d);
    borrow = Limb(d >> 64) & 1;
  }
  return borrow;
}

}  // namespace olm::limbs
