/*
 * Multiplies 4096-bit numbers held as 64 little-endian 64-bit limbs, and computes Montgomery
 * products and squares modulo an odd m. There are two kernels: a portable one that works column by
 * column on a three-limb accumulator, and on x86-64 an inline-assembly one that adds whole rows
 * using mulx, adcx and adox. Both Montgomery kernels end in final_subtract, which brings the
 * result, below 2m, under m with a masked select instead of a branch. mont_mul and mont_sqr pick
 * the kernel on each call from have_adx, which runs cpuid once, and from the flag that
 * choose_kernel sets.
 */
#include "crypto/bignum_limbs.h"

#include <atomic>

namespace olm::limbs {

namespace {
using u128 = unsigned __int128;
}

// Schoolbook rows: row i adds a[i]*b into out[i..i+63] and writes its carry fresh into out[i+64],
// a limb no earlier row has written. Each step fits 128 bits, since (2^64-1)^2 + 2(2^64-1) =
// 2^128-1.
void mul(Limb out[2 * kLimbs], const Limb a[kLimbs], const Limb b[kLimbs]) {
  Limb* t = out;  // row 0 first, so out needs no clearing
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
}

namespace {

// Three-limb column accumulator: acc holds the low two limbs, hi the third.
struct Column {
  // Together with hi it holds sums up to 2^192-1; a column of at most 128 products, each below
  // 2^128, stays below 2^135.
  u128 acc = 0;
  Limb hi = 0;
  void mac(Limb x, Limb y) {
    const u128 p = u128(x) * y;
    acc += p;
    // A wrap of the 128-bit sum shows as acc < p afterwards, and that wrap is the carry into hi.
    hi += acc < p;
  }
  void add(const Column& o) {
    acc += o.acc;
    hi += o.hi + (acc < o.acc);
  }
  void twice() {
    // acc's top bit moves into hi before acc shifts, so the doubling is exact while the value
    // stays below 2^191.
    hi = (hi << 1) | Limb(acc >> 127);
    acc <<= 1;
  }
  // Drops the low limb (returned) and moves the rest down.
  Limb shift() {
    const Limb low = Limb(acc);
    // Afterwards acc holds the former bits 64..191, which is the carry into the next column.
    acc = (acc >> 64) | (u128(hi) << 64);
    hi = 0;
    return low;
  }
};

// r = (t + top * 2^4096) mod m for t + top * 2^4096 < 2m.
void final_subtract(Limb r[kLimbs], const Limb t[kLimbs], Limb top, const Limb m[kLimbs]) {
  Limb d[kLimbs];
  const Limb borrow = sub(d, t, m);
  // mask is all ones when top is 1 (the value reaches 2^4096 > m) or when the subtraction did not
  // borrow (t >= m). For example, top 0 and t < m give borrow 1, mask 0 and r = t. With top 1, d =
  // t - m mod 2^4096 is already the true value because the result lies below m.
  const Limb mask = Limb(0) - (top | (borrow ^ 1));
  // Both candidates are computed and merged by mask, so the instructions do not depend on which
  // one is kept.
  for (size_t i = 0; i < kLimbs; ++i) r[i] = (d[i] & mask) | (t[i] & ~mask);
}

}  // namespace

// Product scanning with the reduction interleaved column by column: the products a*b and u*m
// go into separate accumulators so that the two carry chains run side by side.
void mont_mul_portable(Limb r[kLimbs], const Limb a[kLimbs], const Limb b[kLimbs], const Limb m[kLimbs],
                       Limb minv) {
  constexpr size_t n = kLimbs;
  // u holds the Montgomery quotient limbs, one per low column; t collects the upper half that
  // becomes the result.
  Limb u[n], t[n];
  Column acc;
  // Low columns 0..63: column i sums a[j]*b[i-j] for j <= i, u[j]*m[i-j] for j < i, and the carry
  // from column i-1.
  for (size_t i = 0; i < n; ++i) {
    Column ab, um;
    for (size_t j = 0; j < i; ++j) {
      ab.mac(a[j], b[i - j]);
      um.mac(u[j], m[i - j]);
    }
    // This is the j = i term of a*b, which the loop stops short of.
    ab.mac(a[i], b[0]);
    acc.add(ab);
    acc.add(um);
    // Because minv = -m^-1 mod 2^64, low + u[i]*m[0] is 0 mod 2^64. u[i] must be known before its
    // own u[i]*m[0] term, so that term goes in last.
    u[i] = Limb(acc.acc) * minv;
    acc.mac(u[i], m[0]);
    // The dropped limb is zero by the choice of u[i]. Each shift divides by 2^64, and 64 of them
    // make the 2^-4096.
    acc.shift();
  }
  // High columns 64..126 add no new u; each column's low limb becomes the result limb t[i-64].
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
  // What is left is limb 63 and the bit above it, which becomes top. Since a*b + u*m < m^2 +
  // 2^4096*m, the result stays below 2m, as final_subtract requires.
  t[n - 1] = acc.shift();
  // r is written only here, after every read of a and b, which is what lets it alias them.
  final_subtract(r, t, Limb(acc.acc), m);
}

// Same column scheme as mont_mul_portable with b = a: each column sums the products below the
// diagonal once, doubles them, and adds a[i/2]^2 on even columns. For column 2 that is 2*a[0]*a[2]
// + a[1]^2.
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
    // In column 126 the range starts at j = 63, where 2j = i, so only the diagonal a[63]^2 goes
    // in.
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

// The rows below add x * v[start..63] into t[start..64] on two carry chains (OF for the high
// halves of the products, CF for the running sum), fully unrolled: the same instructions whatever
// the values. Step J uses r9 or r10 for the previous high half by parity; both start at zero.
#define OLM_STEP(J, HPREV, HNEXT)             \
  "mulx 8*" #J "(%%rsi), %%r8, " HNEXT "\n\t" \
  "adox " HPREV ", %%r8\n\t"                  \
  "adcx 8*" #J "(%%rdi), %%r8\n\t"            \
  "movq %%r8, 8*" #J "(%%rdi)\n\t"

// t[start..65] += x * v[start..63]; t[65] takes only the final carry (it must not overflow).
// start (0..63) picks the entry into the unrolled steps through a table of offsets.
inline void row_from(Limb* t, const Limb* v, Limb x, size_t start) {
  // The addq that forms the jump target sets flags, so xorl %eax must come after it: it zeroes
  // rax, the zero operand of the final adox, and clears CF and OF for the two chains. The table
  // holds offsets from its own label, and entering at step start skips v[0..start-1]. After step
  // 63, r10 holds the high half of x*v[63]; it takes the OF carry, then t[64] on the CF chain, and
  // the last CF goes into t[65].
  __asm__ volatile(
      "xorl %%r9d, %%r9d\n\t"
      "xorl %%r10d, %%r10d\n\t"
      "leaq .Ltab_%=(%%rip), %%r11\n\t"
      "movslq (%%r11,%%rcx,4), %%rcx\n\t"
      "addq %%r11, %%rcx\n\t"
      "xorl %%eax, %%eax\n\t"
      "jmp *%%rcx\n\t"
      ".p2align 2\n"
      ".Ltab_%=:\n\t"
      ".long .Lrow0_%=-.Ltab_%=\n\t"
      ".long .Lrow1_%=-.Ltab_%=\n\t"
      ".long .Lrow2_%=-.Ltab_%=\n\t"
      ".long .Lrow3_%=-.Ltab_%=\n\t"
      ".long .Lrow4_%=-.Ltab_%=\n\t"
      ".long .Lrow5_%=-.Ltab_%=\n\t"
      ".long .Lrow6_%=-.Ltab_%=\n\t"
      ".long .Lrow7_%=-.Ltab_%=\n\t"
      ".long .Lrow8_%=-.Ltab_%=\n\t"
      ".long .Lrow9_%=-.Ltab_%=\n\t"
      ".long .Lrow10_%=-.Ltab_%=\n\t"
      ".long .Lrow11_%=-.Ltab_%=\n\t"
      ".long .Lrow12_%=-.Ltab_%=\n\t"
      ".long .Lrow13_%=-.Ltab_%=\n\t"
      ".long .Lrow14_%=-.Ltab_%=\n\t"
      ".long .Lrow15_%=-.Ltab_%=\n\t"
      ".long .Lrow16_%=-.Ltab_%=\n\t"
      ".long .Lrow17_%=-.Ltab_%=\n\t"
      ".long .Lrow18_%=-.Ltab_%=\n\t"
      ".long .Lrow19_%=-.Ltab_%=\n\t"
      ".long .Lrow20_%=-.Ltab_%=\n\t"
      ".long .Lrow21_%=-.Ltab_%=\n\t"
      ".long .Lrow22_%=-.Ltab_%=\n\t"
      ".long .Lrow23_%=-.Ltab_%=\n\t"
      ".long .Lrow24_%=-.Ltab_%=\n\t"
      ".long .Lrow25_%=-.Ltab_%=\n\t"
      ".long .Lrow26_%=-.Ltab_%=\n\t"
      ".long .Lrow27_%=-.Ltab_%=\n\t"
      ".long .Lrow28_%=-.Ltab_%=\n\t"
      ".long .Lrow29_%=-.Ltab_%=\n\t"
      ".long .Lrow30_%=-.Ltab_%=\n\t"
      ".long .Lrow31_%=-.Ltab_%=\n\t"
      ".long .Lrow32_%=-.Ltab_%=\n\t"
      ".long .Lrow33_%=-.Ltab_%=\n\t"
      ".long .Lrow34_%=-.Ltab_%=\n\t"
      ".long .Lrow35_%=-.Ltab_%=\n\t"
      ".long .Lrow36_%=-.Ltab_%=\n\t"
      ".long .Lrow37_%=-.Ltab_%=\n\t"
      ".long .Lrow38_%=-.Ltab_%=\n\t"
      ".long .Lrow39_%=-.Ltab_%=\n\t"
      ".long .Lrow40_%=-.Ltab_%=\n\t"
      ".long .Lrow41_%=-.Ltab_%=\n\t"
      ".long .Lrow42_%=-.Ltab_%=\n\t"
      ".long .Lrow43_%=-.Ltab_%=\n\t"
      ".long .Lrow44_%=-.Ltab_%=\n\t"
      ".long .Lrow45_%=-.Ltab_%=\n\t"
      ".long .Lrow46_%=-.Ltab_%=\n\t"
      ".long .Lrow47_%=-.Ltab_%=\n\t"
      ".long .Lrow48_%=-.Ltab_%=\n\t"
      ".long .Lrow49_%=-.Ltab_%=\n\t"
      ".long .Lrow50_%=-.Ltab_%=\n\t"
      ".long .Lrow51_%=-.Ltab_%=\n\t"
      ".long .Lrow52_%=-.Ltab_%=\n\t"
      ".long .Lrow53_%=-.Ltab_%=\n\t"
      ".long .Lrow54_%=-.Ltab_%=\n\t"
      ".long .Lrow55_%=-.Ltab_%=\n\t"
      ".long .Lrow56_%=-.Ltab_%=\n\t"
      ".long .Lrow57_%=-.Ltab_%=\n\t"
      ".long .Lrow58_%=-.Ltab_%=\n\t"
      ".long .Lrow59_%=-.Ltab_%=\n\t"
      ".long .Lrow60_%=-.Ltab_%=\n\t"
      ".long .Lrow61_%=-.Ltab_%=\n\t"
      ".long .Lrow62_%=-.Ltab_%=\n\t"
      ".long .Lrow63_%=-.Ltab_%=\n\t"
      ".Lrow0_%=:\n\t"
      OLM_STEP(0, "%%r10", "%%r9")
      ".Lrow1_%=:\n\t"
      OLM_STEP(1, "%%r9", "%%r10")
      ".Lrow2_%=:\n\t"
      OLM_STEP(2, "%%r10", "%%r9")
      ".Lrow3_%=:\n\t"
      OLM_STEP(3, "%%r9", "%%r10")
      ".Lrow4_%=:\n\t"
      OLM_STEP(4, "%%r10", "%%r9")
      ".Lrow5_%=:\n\t"
      OLM_STEP(5, "%%r9", "%%r10")
      ".Lrow6_%=:\n\t"
      OLM_STEP(6, "%%r10", "%%r9")
      ".Lrow7_%=:\n\t"
      OLM_STEP(7, "%%r9", "%%r10")
      ".Lrow8_%=:\n\t"
      OLM_STEP(8, "%%r10", "%%r9")
      ".Lrow9_%=:\n\t"
      OLM_STEP(9, "%%r9", "%%r10")
      ".Lrow10_%=:\n\t"
      OLM_STEP(10, "%%r10", "%%r9")
      ".Lrow11_%=:\n\t"
      OLM_STEP(11, "%%r9", "%%r10")
      ".Lrow12_%=:\n\t"
      OLM_STEP(12, "%%r10", "%%r9")
      ".Lrow13_%=:\n\t"
      OLM_STEP(13, "%%r9", "%%r10")
      ".Lrow14_%=:\n\t"
      OLM_STEP(14, "%%r10", "%%r9")
      ".Lrow15_%=:\n\t"
      OLM_STEP(15, "%%r9", "%%r10")
      ".Lrow16_%=:\n\t"
      OLM_STEP(16, "%%r10", "%%r9")
      ".Lrow17_%=:\n\t"
      OLM_STEP(17, "%%r9", "%%r10")
      ".Lrow18_%=:\n\t"
      OLM_STEP(18, "%%r10", "%%r9")
      ".Lrow19_%=:\n\t"
      OLM_STEP(19, "%%r9", "%%r10")
      ".Lrow20_%=:\n\t"
      OLM_STEP(20, "%%r10", "%%r9")
      ".Lrow21_%=:\n\t"
      OLM_STEP(21, "%%r9", "%%r10")
      ".Lrow22_%=:\n\t"
      OLM_STEP(22, "%%r10", "%%r9")
      ".Lrow23_%=:\n\t"
      OLM_STEP(23, "%%r9", "%%r10")
      ".Lrow24_%=:\n\t"
      OLM_STEP(24, "%%r10", "%%r9")
      ".Lrow25_%=:\n\t"
      OLM_STEP(25, "%%r9", "%%r10")
      ".Lrow26_%=:\n\t"
      OLM_STEP(26, "%%r10", "%%r9")
      ".Lrow27_%=:\n\t"
      OLM_STEP(27, "%%r9", "%%r10")
      ".Lrow28_%=:\n\t"
      OLM_STEP(28, "%%r10", "%%r9")
      ".Lrow29_%=:\n\t"
      OLM_STEP(29, "%%r9", "%%r10")
      ".Lrow30_%=:\n\t"
      OLM_STEP(30, "%%r10", "%%r9")
      ".Lrow31_%=:\n\t"
      OLM_STEP(31, "%%r9", "%%r10")
      ".Lrow32_%=:\n\t"
      OLM_STEP(32, "%%r10", "%%r9")
      ".Lrow33_%=:\n\t"
      OLM_STEP(33, "%%r9", "%%r10")
      ".Lrow34_%=:\n\t"
      OLM_STEP(34, "%%r10", "%%r9")
      ".Lrow35_%=:\n\t"
      OLM_STEP(35, "%%r9", "%%r10")
      ".Lrow36_%=:\n\t"
      OLM_STEP(36, "%%r10", "%%r9")
      ".Lrow37_%=:\n\t"
      OLM_STEP(37, "%%r9", "%%r10")
      ".Lrow38_%=:\n\t"
      OLM_STEP(38, "%%r10", "%%r9")
      ".Lrow39_%=:\n\t"
      OLM_STEP(39, "%%r9", "%%r10")
      ".Lrow40_%=:\n\t"
      OLM_STEP(40, "%%r10", "%%r9")
      ".Lrow41_%=:\n\t"
      OLM_STEP(41, "%%r9", "%%r10")
      ".Lrow42_%=:\n\t"
      OLM_STEP(42, "%%r10", "%%r9")
      ".Lrow43_%=:\n\t"
      OLM_STEP(43, "%%r9", "%%r10")
      ".Lrow44_%=:\n\t"
      OLM_STEP(44, "%%r10", "%%r9")
      ".Lrow45_%=:\n\t"
      OLM_STEP(45, "%%r9", "%%r10")
      ".Lrow46_%=:\n\t"
      OLM_STEP(46, "%%r10", "%%r9")
      ".Lrow47_%=:\n\t"
      OLM_STEP(47, "%%r9", "%%r10")
      ".Lrow48_%=:\n\t"
      OLM_STEP(48, "%%r10", "%%r9")
      ".Lrow49_%=:\n\t"
      OLM_STEP(49, "%%r9", "%%r10")
      ".Lrow50_%=:\n\t"
      OLM_STEP(50, "%%r10", "%%r9")
      ".Lrow51_%=:\n\t"
      OLM_STEP(51, "%%r9", "%%r10")
      ".Lrow52_%=:\n\t"
      OLM_STEP(52, "%%r10", "%%r9")
      ".Lrow53_%=:\n\t"
      OLM_STEP(53, "%%r9", "%%r10")
      ".Lrow54_%=:\n\t"
      OLM_STEP(54, "%%r10", "%%r9")
      ".Lrow55_%=:\n\t"
      OLM_STEP(55, "%%r9", "%%r10")
      ".Lrow56_%=:\n\t"
      OLM_STEP(56, "%%r10", "%%r9")
      ".Lrow57_%=:\n\t"
      OLM_STEP(57, "%%r9", "%%r10")
      ".Lrow58_%=:\n\t"
      OLM_STEP(58, "%%r10", "%%r9")
      ".Lrow59_%=:\n\t"
      OLM_STEP(59, "%%r9", "%%r10")
      ".Lrow60_%=:\n\t"
      OLM_STEP(60, "%%r10", "%%r9")
      ".Lrow61_%=:\n\t"
      OLM_STEP(61, "%%r9", "%%r10")
      ".Lrow62_%=:\n\t"
      OLM_STEP(62, "%%r10", "%%r9")
      ".Lrow63_%=:\n\t"
      OLM_STEP(63, "%%r9", "%%r10")
      "adox %%rax, %%r10\n\t"
      "adcx 512(%%rdi), %%r10\n\t"
      "movq %%r10, 512(%%rdi)\n\t"
      "adcq $0, 520(%%rdi)\n\t"
      : "+c"(start)
      : "S"(v), "D"(t), "d"(x)
      : "rax", "r8", "r9", "r10", "r11", "cc", "memory");
}

// t[0..64] += x * v[0..63] + top * 2^4096, leaving the carry out of t[64] in top (0 or 1).
inline void row_top(Limb* t, const Limb* v, Limb x, Limb& top) {
  // Only r10 needs zeroing, because step 0 reads it and writes r9 itself. top arrives in rcx; movl
  // $0 clears rcx without touching flags, so the adcq after it catches the carry of addq, and the
  // last adcq adds the carry out of t[64].
  __asm__ volatile(
      "xorl %%r10d, %%r10d\n\t"
      "xorl %%eax, %%eax\n\t"
      OLM_STEP(0, "%%r10", "%%r9")
      OLM_STEP(1, "%%r9", "%%r10")
      OLM_STEP(2, "%%r10", "%%r9")
      OLM_STEP(3, "%%r9", "%%r10")
      OLM_STEP(4, "%%r10", "%%r9")
      OLM_STEP(5, "%%r9", "%%r10")
      OLM_STEP(6, "%%r10", "%%r9")
      OLM_STEP(7, "%%r9", "%%r10")
      OLM_STEP(8, "%%r10", "%%r9")
      OLM_STEP(9, "%%r9", "%%r10")
      OLM_STEP(10, "%%r10", "%%r9")
      OLM_STEP(11, "%%r9", "%%r10")
      OLM_STEP(12, "%%r10", "%%r9")
      OLM_STEP(13, "%%r9", "%%r10")
      OLM_STEP(14, "%%r10", "%%r9")
      OLM_STEP(15, "%%r9", "%%r10")
      OLM_STEP(16, "%%r10", "%%r9")
      OLM_STEP(17, "%%r9", "%%r10")
      OLM_STEP(18, "%%r10", "%%r9")
      OLM_STEP(19, "%%r9", "%%r10")
      OLM_STEP(20, "%%r10", "%%r9")
      OLM_STEP(21, "%%r9", "%%r10")
      OLM_STEP(22, "%%r10", "%%r9")
      OLM_STEP(23, "%%r9", "%%r10")
      OLM_STEP(24, "%%r10", "%%r9")
      OLM_STEP(25, "%%r9", "%%r10")
      OLM_STEP(26, "%%r10", "%%r9")
      OLM_STEP(27, "%%r9", "%%r10")
      OLM_STEP(28, "%%r10", "%%r9")
      OLM_STEP(29, "%%r9", "%%r10")
      OLM_STEP(30, "%%r10", "%%r9")
      OLM_STEP(31, "%%r9", "%%r10")
      OLM_STEP(32, "%%r10", "%%r9")
      OLM_STEP(33, "%%r9", "%%r10")
      OLM_STEP(34, "%%r10", "%%r9")
      OLM_STEP(35, "%%r9", "%%r10")
      OLM_STEP(36, "%%r10", "%%r9")
      OLM_STEP(37, "%%r9", "%%r10")
      OLM_STEP(38, "%%r10", "%%r9")
      OLM_STEP(39, "%%r9", "%%r10")
      OLM_STEP(40, "%%r10", "%%r9")
      OLM_STEP(41, "%%r9", "%%r10")
      OLM_STEP(42, "%%r10", "%%r9")
      OLM_STEP(43, "%%r9", "%%r10")
      OLM_STEP(44, "%%r10", "%%r9")
      OLM_STEP(45, "%%r9", "%%r10")
      OLM_STEP(46, "%%r10", "%%r9")
      OLM_STEP(47, "%%r9", "%%r10")
      OLM_STEP(48, "%%r10", "%%r9")
      OLM_STEP(49, "%%r9", "%%r10")
      OLM_STEP(50, "%%r10", "%%r9")
      OLM_STEP(51, "%%r9", "%%r10")
      OLM_STEP(52, "%%r10", "%%r9")
      OLM_STEP(53, "%%r9", "%%r10")
      OLM_STEP(54, "%%r10", "%%r9")
      OLM_STEP(55, "%%r9", "%%r10")
      OLM_STEP(56, "%%r10", "%%r9")
      OLM_STEP(57, "%%r9", "%%r10")
      OLM_STEP(58, "%%r10", "%%r9")
      OLM_STEP(59, "%%r9", "%%r10")
      OLM_STEP(60, "%%r10", "%%r9")
      OLM_STEP(61, "%%r9", "%%r10")
      OLM_STEP(62, "%%r10", "%%r9")
      OLM_STEP(63, "%%r9", "%%r10")
      // The row's carry into t[64] fits one limb; add it, top and t[64].
      "adox %%rax, %%r10\n\t"
      "adcx %%rax, %%r10\n\t"
      "addq %%rcx, %%r10\n\t"
      "movl $0, %%ecx\n\t"
      "adcq $0, %%rcx\n\t"
      "addq %%r10, 512(%%rdi)\n\t"
      "adcq $0, %%rcx\n\t"
      : "+c"(top)
      : "S"(v), "D"(t), "d"(x)
      : "rax", "r8", "r9", "r10", "cc", "memory");
}
#undef OLM_STEP

bool detect_adx() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 0 reports the highest leaf in eax, and leaf 7 is only queried when that is at least 7.
  __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(0), "c"(0));
  if (eax < 7) return false;
  __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(7), "c"(0));
  return (ebx & (1u << 8)) != 0 && (ebx & (1u << 19)) != 0;  // BMI2 and ADX
}

}  // namespace

bool have_adx() {
  // Initialised on the first call, even with concurrent callers, so cpuid runs once per process.
  static const bool adx = detect_adx();
  return adx;
}

// Operand scanning: per limb of a, one row a[i]*b and one row u*m, then the window moves up a limb.
void mont_mul_adx(Limb r[kLimbs], const Limb a[kLimbs], const Limb b[kLimbs], const Limb m[kLimbs], Limb minv) {
  // Holds 130 limbs: the window w = t+i spans t[i..i+65], reaching t[128] for i = 63, and it
  // starts at zero because the rows add into it.
  Limb t[2 * kLimbs + 2] = {};
  for (size_t i = 0; i < kLimbs; ++i) {
    Limb* w = t + i;
    row_from(w, b, a[i], 0);
    // u = w[0]*minv makes w[0] + u*m[0] zero mod 2^64, so after this row w[0] is zero and moving
    // the window up a limb divides by 2^64.
    row_from(w, m, w[0] * minv, 0);
  }
  // After 64 rows the value sits in t[64..127], with its bit 4096 in t[128].
  final_subtract(r, t + kLimbs, t[2 * kLimbs], m);
}

// The full square (products below the diagonal once, doubled, plus the diagonal), then the
// reduction a row at a time.
void mont_sqr_adx(Limb r[kLimbs], const Limb a[kLimbs], const Limb m[kLimbs], Limb minv) {
  Limb t[2 * kLimbs + 2] = {};
  // Row i adds a[i]*a[j] for j = i+1..63 into t[i+j], so each product below the diagonal goes in
  // once; row 63 would be empty, so the loop stops at 62.
  for (size_t i = 0; i + 1 < kLimbs; ++i) row_from(t + i, a, a[i], i + 1);
  Limb shifted_in = 0, c = 0;
  // Doubles t and adds the diagonal squares in one pass, two limbs per a[i]. The top bit of each
  // limb shifts into the next one; across pairs it travels in shifted_in. For example, lo = 2^63
  // becomes 0 and passes its bit into hi.
  for (size_t i = 0; i < kLimbs; ++i) {
    const Limb lo = t[2 * i], hi = t[2 * i + 1];
    const u128 sq = u128(a[i]) * a[i];
    u128 s = u128((lo << 1) | shifted_in) + Limb(sq) + c;
    t[2 * i] = Limb(s);
    s = u128((hi << 1) | (lo >> 63)) + Limb(sq >> 64) + Limb(s >> 64);
    t[2 * i + 1] = Limb(s);
    c = Limb(s >> 64);
    shifted_in = hi >> 63;
  }
  // The full square is below 2^8192, so the shifted_in and c left after the last pair are zero and
  // can be dropped.
  Limb top = 0;
  // Row i's carry out of t[i+64] rides in top into the next row's t[i+65]. t[i+65] already holds
  // limbs of the square, so adding into it as row_from does could leave a carry with nowhere to
  // go.
  for (size_t i = 0; i < kLimbs; ++i) row_top(t + i, m, t[i] * minv, top);
  final_subtract(r, t + kLimbs, top, m);
}

#else

// Without x86-64 the _adx entry points forward to the portable kernels, so every name stays
// callable.
bool have_adx() { return false; }
void mont_sqr_adx(Limb r[kLimbs], const Limb a[kLimbs], const Limb m[kLimbs], Limb minv) {
  mont_sqr_portable(r, a, m, minv);
}
void mont_mul_adx(Limb r[kLimbs], const Limb a[kLimbs], const Limb b[kLimbs], const Limb m[kLimbs], Limb minv) {
  mont_mul_portable(r, a, b, m, minv);
}

#endif

namespace {
// Read with relaxed order: it only chooses between two kernels that compute the same r, so it
// orders no other memory.
std::atomic<bool> portable_only{false};
bool use_adx() { return have_adx() && !portable_only.load(std::memory_order_relaxed); }
}  // namespace

// Affects mont_mul and mont_sqr calls made after it; with KernelChoice::best, have_adx still
// decides.
void choose_kernel(KernelChoice choice) { portable_only.store(choice == KernelChoice::portable); }

void mont_mul(Limb r[kLimbs], const Limb a[kLimbs], const Limb b[kLimbs], const Limb m[kLimbs], Limb minv) {
  if (use_adx()) mont_mul_adx(r, a, b, m, minv);
  else mont_mul_portable(r, a, b, m, minv);
}

void mont_sqr(Limb r[kLimbs], const Limb a[kLimbs], const Limb m[kLimbs], Limb minv) {
  if (use_adx()) mont_sqr_adx(r, a, m, minv);
  else mont_sqr_portable(r, a, m, minv);
}

// Each borrow comes from bit 64 of the 128-bit difference. For example, a[i] = 0, b[i] = 1 and
// borrow 0 give d = 2^128 - 1, so out[i] is 2^64 - 1 and the borrow is 1.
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
