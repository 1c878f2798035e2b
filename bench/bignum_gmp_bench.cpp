// 4096-bit modular exponentiation: ours against GMP's side-channel-silent mpz_powm_sec and, where
// it is installed, OpenSSL's BN_mod_exp_mont_consttime, on the same numbers (base, exponent and
// modulus from the prime table), in the same run. GMP and OpenSSL are yardsticks only; they never
// link into the program. Also: our exponentiation on the 64-bit kernel alone, the single products
// of each kernel, and the fixed-base and two-power methods of the handshake.
#include <benchmark/benchmark.h>
#include <gmp.h>

#if defined(OLM_OPENSSL_YARDSTICK)
#include <openssl/bn.h>
#endif

#include "crypto/bignum.h"
#include "crypto/fixed_base.h"
#include "crypto/mod_context.h"
#include "crypto/mont_ifma.h"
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

#if defined(OLM_OPENSSL_YARDSTICK)
void BM_ModExpOpenSslConstTime(benchmark::State& state) {
  auto to_bn = [](const BigNum& a) {
    uint8_t be[kBigNumBytes];
    for (size_t i = 0; i < kBigNumWords; ++i) {
      const uint32_t w = a.w[kBigNumWords - 1 - i];
      be[4 * i] = uint8_t(w >> 24);
      be[4 * i + 1] = uint8_t(w >> 16);
      be[4 * i + 2] = uint8_t(w >> 8);
      be[4 * i + 3] = uint8_t(w);
    }
    return BN_bin2bn(be, sizeof be, nullptr);
  };
  BIGNUM* b = to_bn(base_number());
  BIGNUM* e = to_bn(exponent_number());
  BIGNUM* m = to_bn(modulus_number());
  BIGNUM* r = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  BN_MONT_CTX_set(mont, m, ctx);
  BN_set_flags(e, BN_FLG_CONSTTIME);
  for (auto _ : state) {
    BN_mod_exp_mont_consttime(r, b, e, m, ctx, mont);
    benchmark::DoNotOptimize(r);
  }
  BigNum ours{};
  mod_exp(ours, base_number(), exponent_number(), modulus_number());
  BIGNUM* o = to_bn(ours);
  if (BN_cmp(o, r) != 0) state.SkipWithError("results differ");
  for (BIGNUM* n : {b, e, m, r, o}) BN_free(n);
  BN_MONT_CTX_free(mont);
  BN_CTX_free(ctx);
}
BENCHMARK(BM_ModExpOpenSslConstTime)->Unit(benchmark::kMillisecond);
#endif

// The same exponentiation on the 64-bit kernels (BMI2/ADX here, or the portable one), as before
// the IFMA kernel.
void BM_ModExpOurs64BitKernel(benchmark::State& state) {
  Montgomery mont;
  mont.init(modulus_number());
  Montgomery::Limb b[Montgomery::kLimbs], r[Montgomery::kLimbs];
  BigNum base{}, out{};
  div_mod(nullptr, &base, base_number().w, modulus_number(), kBigNumWords);
  for (auto _ : state) {
    mont.to_mont(b, base);
    mont.pow(r, b, exponent_number());
    mont.from_mont(out, r);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ModExpOurs64BitKernel)->Unit(benchmark::kMillisecond);

// A power of a fixed base through its comb table (signing), table built beforehand.
void BM_FixedBasePow(benchmark::State& state) {
  FixedBasePow powers;
  powers.init(base_number(), modulus_number());
  BigNum out{};
  for (auto _ : state) {
    powers.pow(out, exponent_number());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FixedBasePow)->Unit(benchmark::kMillisecond);

// Two powers of public numbers in one pass (opening a signature).
void BM_TwoPowersPublic(benchmark::State& state) {
  ModContext ctx;
  BigNum out{};
  for (auto _ : state) {
    ctx.mod_exp2_public(out, base_number(), exponent_number(), prime_table_entry(9), prime_table_entry(13),
                        modulus_number());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_TwoPowersPublic)->Unit(benchmark::kMillisecond);

void BM_IfmaProduct(benchmark::State& state) {
  MontgomeryIfma mont;
  if (!mont.init(modulus_number())) {
    state.SkipWithError("no IFMA on this processor");
    return;
  }
  MontgomeryIfma::Elem a, b;
  mont.to_mont(a, base_number());
  mont.to_mont(b, prime_table_entry(9));
  for (auto _ : state) {
    mont.mul(a, a, b);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_IfmaProduct);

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
