// The Jacobi symbol (a / n) of two public numbers, by the binary algorithm: a few thousand
// subtractions and shifts in place of an exponentiation. The running time depends on the values,
// so it is only for numbers that travel in the clear (key records, exchange values).
#pragma once

#include "crypto/bignum.h"

namespace olm {

// (a / n) for odd n: 1, -1, or 0 when a and n share a factor. 0 as well for an even n.
// For a prime n this is the Legendre symbol: a^((n-1)/2) mod n is 1, n - 1 or 0 as it is 1, -1, 0.
int jacobi(const BigNum& a, const BigNum& n);

}  // namespace olm
