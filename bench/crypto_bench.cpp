// Symmetric primitives that run on every datagram or handshake.
#include <benchmark/benchmark.h>

#include <vector>

#include "crypto/datagram_cipher.h"
#include "crypto/idea.h"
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

// Yardsticks: the building blocks whose serial chains set the floor of the calls above.
// pool_mix(4) = 4 shift-mixes + one 8-round XXTEA over 256 words; a keystream block = one 20-round
// XXTEA over 8 words + one IDEA with its key schedule; a tag = one XTEA-66 per 8 bytes + one IDEA.
void BM_Yardstick_Xxtea256x8(benchmark::State& state) {
  uint32_t w[256] = {}, k[4] = {1, 2, 3, 4};
  for (auto _ : state) {
    olm::xxtea_encrypt(w, 256, k, 8);
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(BM_Yardstick_Xxtea256x8);

void BM_Yardstick_Xxtea8x20(benchmark::State& state) {
  uint32_t w[8] = {}, k[4] = {1, 2, 3, 4};
  for (auto _ : state) {
    olm::xxtea_encrypt(w, 8, k, 20);
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(BM_Yardstick_Xxtea8x20);

void BM_Yardstick_Xtea66(benchmark::State& state) {
  uint32_t b[2] = {}, k[4] = {1, 2, 3, 4};
  for (auto _ : state) {
    olm::xtea66_encrypt(b, k);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_Yardstick_Xtea66);

void BM_Yardstick_IdeaWithSchedule(benchmark::State& state) {
  uint8_t block[8] = {}, key[16] = {1, 2, 3};
  for (auto _ : state) {
    olm::idea_encrypt(block, key);
    benchmark::DoNotOptimize(block);
  }
}
BENCHMARK(BM_Yardstick_IdeaWithSchedule);

}  // namespace

BENCHMARK_MAIN();
