// Symmetric primitives that run on every datagram or handshake.
#include <benchmark/benchmark.h>

#include <vector>

#include "crypto/datagram_cipher.h"
#include "crypto/random_pool.h"
#include "crypto/wide_hash.h"

namespace {

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + 7);
  return b;
}

void BM_PoolMix(benchmark::State& state) {
  const auto data = pattern(size_t(state.range(0)));
  for (auto _ : state) olm::pool_mix(data.data(), data.size());
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PoolMix)->Arg(4)->Arg(328)->Arg(8136);

// One datagram sealed by the sender and opened by the receiver.
void BM_SealOpen(benchmark::State& state) {
  uint32_t key_block[18];
  for (int i = 0; i < 18; ++i) key_block[i] = 0x9E3779B9u * uint32_t(i + 1);
  olm::DatagramCipher tx, rx;
  tx.init(key_block);
  rx.init(key_block);
  const auto plain = pattern(size_t(state.range(0)));
  std::vector<uint8_t> sealed(plain.size() + olm::DatagramCipher::overhead), out(plain.size());
  for (auto _ : state) {
    const size_t n = tx.seal(sealed.data(), sealed.size(), plain.data(), plain.size());
    benchmark::DoNotOptimize(rx.open(out.data(), out.size(), sealed.data(), n));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SealOpen)->Arg(328)->Arg(8136);

// The tag check alone: a forged datagram is refused before any keystream is made.
void BM_OpenRefusedTag(benchmark::State& state) {
  uint32_t key_block[18] = {};
  olm::DatagramCipher tx, rx;
  tx.init(key_block);
  rx.init(key_block);
  const auto plain = pattern(size_t(state.range(0)));
  std::vector<uint8_t> sealed(plain.size() + 16), out(plain.size());
  tx.seal(sealed.data(), sealed.size(), plain.data(), plain.size());
  sealed.back() ^= 1;
  for (auto _ : state) benchmark::DoNotOptimize(rx.open(out.data(), out.size(), sealed.data(), sealed.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OpenRefusedTag)->Arg(328)->Arg(8136);

void BM_Digest256OfThree(benchmark::State& state) {
  const auto a = pattern(512), b = pattern(512), c = pattern(512);
  uint32_t out[8];
  for (auto _ : state) {
    olm::digest256_of_three(out, a.data(), b.data(), c.data());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 1536);
}
BENCHMARK(BM_Digest256OfThree);

void BM_Digest4096(benchmark::State& state) {
  const auto data = pattern(size_t(state.range(0)));
  uint32_t out[128];
  for (auto _ : state) {
    olm::digest4096(out, data.data(), data.size(), data.size(), nullptr, true);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Digest4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
