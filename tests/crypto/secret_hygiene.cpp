// Run under Valgrind's memcheck (the test crypto.SecretHygiene.UnderMemcheck): the secrets of the
// arithmetic are marked undefined, so that any branch or memory address that depends on them is
// reported, and memcheck's error exit code fails the test. For both limb kernels: exponentiation
// with a secret exponent and a secret base (the shared secret's and the signature's path) and
// modular products with a secret operand (the private x when signing).
#include <valgrind/memcheck.h>

#include <cstdio>
#include <initializer_list>

#include "crypto/bignum.h"
#include "crypto/bignum_limbs.h"
#include "crypto/mod_context.h"
#include "crypto/prime_table.h"

using namespace olm;

int main() {
  const BigNum p = prime_table_entry(3);
  BigNum public_factor{};
  pool_random_bignum(public_factor);
  for (limbs::KernelChoice k : {limbs::KernelChoice::best, limbs::KernelChoice::portable}) {
    limbs::choose_kernel(k);
    ModContext ctx;
    BigNum exponent{}, base{}, factor{}, out{};
    pool_random_bignum(exponent);
    pool_random_bignum(base);  // may lie above p: its reduction must not branch either
    pool_random_bignum(factor);
    VALGRIND_MAKE_MEM_UNDEFINED(&exponent, sizeof exponent);
    VALGRIND_MAKE_MEM_UNDEFINED(&base, sizeof base);
    VALGRIND_MAKE_MEM_UNDEFINED(&factor, sizeof factor);

    ctx.mod_exp(out, base, exponent, p);
    ctx.mod_mul(out, factor, public_factor, p);
    ctx.mod_mul(out, public_factor, factor, p);

    // The results are secrets too, but the program ends with them.
    VALGRIND_MAKE_MEM_DEFINED(&out, sizeof out);
    std::printf("kernel %s: checked\n", k == limbs::KernelChoice::best ? "best" : "portable");
  }
  return 0;
}
