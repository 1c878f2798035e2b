#include "crypto/jacobi.h"

#include <bit>
#include <cstdint>
#include <utility>

#include "crypto/bignum_limbs.h"

namespace olm {

namespace {

using limbs::Limb;
constexpr size_t kLimbs = limbs::kLimbs;

// A number in 64-bit limbs with its count of significant limbs.
struct Num {
  Limb v[kLimbs] = {};
  size_t n = 0;
  void trim() {
    while (n > 0 && v[n - 1] == 0) --n;
  }
};

bool below(const Num& a, const Num& b) {
  if (a.n != b.n) return a.n < b.n;
  for (size_t i = a.n; i-- > 0;) {
    if (a.v[i] != b.v[i]) return a.v[i] < b.v[i];
  }
  return false;
}

// a -= b for a >= b.
void subtract(Num& a, const Num& b) {
  Limb borrow = 0;
  for (size_t i = 0; i < a.n; ++i) {
    const Limb bi = i < b.n ? b.v[i] : 0;
    const Limb d = a.v[i] - bi - borrow;
    borrow = (a.v[i] < bi) || (a.v[i] - bi < borrow);
    a.v[i] = d;
  }
  a.trim();
}

// Shifts out the trailing zero bits (a non-zero); returns how many there were.
unsigned strip_twos(Num& a) {
  size_t zero_limbs = 0;
  while (a.v[zero_limbs] == 0) ++zero_limbs;
  const unsigned bits = unsigned(std::countr_zero(a.v[zero_limbs]));
  if (zero_limbs > 0) {
    for (size_t i = 0; i + zero_limbs < a.n; ++i) a.v[i] = a.v[i + zero_limbs];
    for (size_t i = a.n - zero_limbs; i < a.n; ++i) a.v[i] = 0;
    a.n -= zero_limbs;
  }
  if (bits > 0) {
    for (size_t i = 0; i + 1 < a.n; ++i) a.v[i] = (a.v[i] >> bits) | (a.v[i + 1] << (64 - bits));
    a.v[a.n - 1] >>= bits;
    a.trim();
  }
  return unsigned(zero_limbs) * 64 + bits;
}

}  // namespace

int jacobi(const BigNum& a_in, const BigNum& n_in) {
  if ((n_in.w[0] & 1) == 0) return 0;
  Num x, y;
  limbs::from_bignum(x.v, a_in);
  limbs::from_bignum(y.v, n_in);
  x.n = y.n = kLimbs;
  x.trim();
  y.trim();
  Num* pa = &x;
  Num* pn = &y;
  int t = 1;
  // Invariant: n odd; (a_in / n_in) = t * (a / n).
  // Each pass at least halves a, so the loop ends within the two bit lengths together.
  while (pa->n > 0) {
    const unsigned twos = strip_twos(*pa);
    const Limb n8 = pn->v[0] & 7;
    if ((twos & 1) && (n8 == 3 || n8 == 5)) t = -t;
    // Both odd now: reciprocity when swapping, then a - n is even.
    if (below(*pa, *pn)) {
      std::swap(pa, pn);
      if ((pa->v[0] & 3) == 3 && (pn->v[0] & 3) == 3) t = -t;
    }
    subtract(*pa, *pn);
  }
  return (pn->n == 1 && pn->v[0] == 1) ? t : 0;
}

}  // namespace olm
