// The two costs of the user's key: stretching a password (every password check and signature)
// and one whole session handshake between two key pairs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/key_record.h"
#include "crypto/mod_context.h"
#include "crypto/prime_table.h"
#include "identity/session_agreement.h"
#include "identity/key_pair.h"
#include "identity/key_protection.h"

namespace {

const uint8_t* bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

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

olm::KeyPair make_key(const char* password) {
  olm::KeyPair key;
  olm::BigNum x{};
  olm::generate_key(key.record, x, olm::pick_prime(), nullptr, 0);
  olm::protect_private(key.priv, x, bytes(password), std::strlen(password));
  olm::wipe(x);
  key.loaded = true;
  return key;
}

// build_request + answer_request + accept_response: each side opens its private key once (one
// stretching each) besides the exponentiations.
void BM_Handshake(benchmark::State& state) {
  const olm::KeyPair alice = make_key("alice");
  const olm::KeyPair bob = make_key("bob");
  std::vector<uint8_t> request(olm::kSessionRequestBytes), response(olm::kSessionResponseBytes);
  for (auto _ : state) {
    olm::SessionInitiator initiator;
    olm::SessionResponder responder;
    const bool ok =
        initiator.build_request(request.data(), request.size(), alice, bytes("alice"), 5) != 0 &&
        responder.answer_request(response.data(), response.size(), request.data(), request.size(), bob,
                                 bytes("bob"), 3) != 0 &&
        initiator.accept_response(response.data(), response.size());
    if (!ok) state.SkipWithError("handshake failed");
  }
}
BENCHMARK(BM_Handshake)->Unit(benchmark::kMillisecond);

// The yardstick of the handshake: one 4096-bit exponentiation with a full-length exponent.
void BM_ModExpYardstick(benchmark::State& state) {
  const olm::BigNum& p = olm::prime_table_entry(0);
  olm::BigNum base{}, exponent{}, out{};
  for (size_t i = 0; i < olm::kBigNumWords; ++i) {
    base.w[i] = uint32_t(i * 2654435761u);
    exponent.w[i] = ~uint32_t(i * 40503u);
  }
  base.w[127] &= 0x3FFFFFFF;
  olm::ModContext ctx;
  for (auto _ : state) {
    ctx.mod_exp(out, base, exponent, p);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ModExpYardstick)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
