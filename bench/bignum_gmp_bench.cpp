// 4096-bit modular exponentiation: ours against GMP's side-channel-silent mpz_powm_sec on the same
// numbers (base, exponent and modulus from the prime table), in the same run. GMP is the yardstick
// only; it never links into the program.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include "crypto/bignum.h"
#include "crypto/mod_context.h"
#include "crypto/prime_table.h"

namespace {

using namespace olm;

void to_mpz(mpz_t out, const BigNum& a) { mpz_import(out, kBigNumWords, -1, sizeof(uint32_t), 0, 0, a.w); }

const BigNum& base_number() { return prime_table_entry(7); }
const BigNum& exponent_number() { return prime_table_entry(11); }
const BigNum& modulus_number() { return prime_table_entry(3); }

void BM_ModExpOurs(benchmark::State& state) {
  ModContext ctx;
  BigNum out{};
  for (auto _ : state) {
    ctx.mod_exp(out, base_number(), exponent_number(), modulus_number());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ModExpOurs)->Unit(benchmark::kMillisecond);

void BM_ModExpGmpPowmSec(benchmark::State& state) {
  mpz_t b, e, m, r;
  mpz_inits(b, e, m, r, nullptr);
  to_mpz(b, base_number());
  to_mpz(e, exponent_number());
  to_mpz(m, modulus_number());
  for (auto _ : state) {
    mpz_powm_sec(r, b, e, m);
    benchmark::DoNotOptimize(r);
  }
  // Same result as ours, or the comparison means nothing.
  BigNum ours{};
  mod_exp(ours, base_number(), exponent_number(), modulus_number());
  mpz_t o;
  mpz_init(o);
  to_mpz(o, ours);
  if (mpz_cmp(o, r) != 0) state.SkipWithError("results differ");
  mpz_clears(b, e, m, r, o, nullptr);
}
BENCHMARK(BM_ModExpGmpPowmSec)->Unit(benchmark::kMillisecond);

void BM_MontgomerySquare(benchmark::State& state) {
  Montgomery mont;
  mont.init(modulus_number());
  Montgomery::Limb a[Montgomery::kLimbs];
  mont.to_mont(a, base_number());
  for (auto _ : state) {
    mont.sqr(a, a);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_MontgomerySquare);

void BM_MontgomeryMultiply(benchmark::State& state) {
  Montgomery mont;
  mont.init(modulus_number());
  Montgomery::Limb a[Montgomery::kLimbs], b[Montgomery::kLimbs];
  mont.to_mont(a, base_number());
  mont.to_mont(b, exponent_number());
  for (auto _ : state) {
    mont.mul(a, a, b);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_MontgomeryMultiply);

}  // namespace

BENCHMARK_MAIN();
