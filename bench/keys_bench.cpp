// The two costs of the user's key: stretching a password (every password check and signature)
// and one whole session handshake between two key pairs.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "identity/key_protection.h"

namespace {

void BM_StretchPassword(benchmark::State& state) {
  uint8_t salt[olm::kSaltBytes];
  for (size_t i = 0; i < sizeof salt; ++i) salt[i] = uint8_t(i * 7);
  const uint8_t password[] = "a password of moderate length";
  uint8_t out[olm::kDerivedKeyBytes];
  for (auto _ : state) {
    olm::stretch_password(out, salt, password, sizeof password - 1);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_StretchPassword)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
