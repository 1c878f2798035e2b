// The costs of the user's key: stretching a password (every password check and signature), one
// whole session handshake between two key pairs, each step of the handshake on its own, and a
// responder answering many different initiators (what a bootstrap node does all day). Every
// figure is read beside BM_ModExpYardstick, one 4096-bit exponentiation in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/key_record.h"
#include "crypto/mod_context.h"
#include "crypto/prime_table.h"
#include "crypto/random_pool.h"
#include "crypto/signature.h"
#include "identity/checked_records.h"
#include "identity/key_pair.h"
#include "identity/key_protection.h"
#include "identity/session_agreement.h"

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

const olm::KeyPair& alice() {
  static const olm::KeyPair key = make_key("alice");
  return key;
}
const olm::KeyPair& bob() {
  static const olm::KeyPair key = make_key("bob");
  return key;
}

// build_request + answer_request + accept_response: each side opens its private key once (one
// stretching each) besides the exponentiations.
void BM_Handshake(benchmark::State& state) {
  std::vector<uint8_t> request(olm::kSessionRequestBytes), response(olm::kSessionResponseBytes);
  for (auto _ : state) {
    olm::SessionInitiator initiator;
    olm::SessionResponder responder;
    const bool ok =
        initiator.build_request(request.data(), request.size(), alice(), bytes("alice"), 5) != 0 &&
        responder.answer_request(response.data(), response.size(), request.data(), request.size(), bob(),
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

// --- The steps, one at a time -------------------------------------------------------------------

// The three messages of one exchange, made once.
struct Exchange {
  olm::SessionInitiator initiator;
  std::vector<uint8_t> request = std::vector<uint8_t>(olm::kSessionRequestBytes);
  std::vector<uint8_t> response = std::vector<uint8_t>(olm::kSessionResponseBytes);
  bool ok = false;
  Exchange() {
    olm::SessionResponder responder;
    ok = initiator.build_request(request.data(), request.size(), alice(), bytes("alice"), 5) != 0 &&
         responder.answer_request(response.data(), response.size(), request.data(), request.size(), bob(),
                                  bytes("bob"), 3) != 0;
  }
};
const Exchange& exchange() {
  static const Exchange e;
  return e;
}

// The initiator's whole first message (done once per node start or re-key, not per peer).
void BM_StepBuildRequest(benchmark::State& state) {
  std::vector<uint8_t> request(olm::kSessionRequestBytes);
  for (auto _ : state) {
    olm::SessionInitiator initiator;
    if (initiator.build_request(request.data(), request.size(), alice(), bytes("alice"), 5) == 0)
      state.SkipWithError("build failed");
  }
}
BENCHMARK(BM_StepBuildRequest)->Unit(benchmark::kMillisecond);

// The responder's whole work for one request, in a fresh context as the network makes it.
void BM_StepAnswerRequest(benchmark::State& state) {
  const Exchange& e = exchange();
  std::vector<uint8_t> response(olm::kSessionResponseBytes);
  for (auto _ : state) {
    olm::SessionResponder responder;
    if (responder.answer_request(response.data(), response.size(), e.request.data(), e.request.size(), bob(),
                                 bytes("bob"), 3) == 0)
      state.SkipWithError("answer failed");
  }
}
BENCHMARK(BM_StepAnswerRequest)->Unit(benchmark::kMillisecond);

// The initiator's work per peer: a copy of the prepared context takes the response.
void BM_StepAcceptResponse(benchmark::State& state) {
  const Exchange& e = exchange();
  if (!e.ok) state.SkipWithError("exchange failed");
  for (auto _ : state) {
    olm::SessionInitiator copy;
    copy.copy_from(e.initiator);
    if (!copy.accept_response(e.response.data(), e.response.size())) state.SkipWithError("accept failed");
  }
}
BENCHMARK(BM_StepAcceptResponse)->Unit(benchmark::kMillisecond);

// Parts of those steps.
void BM_PartCheckRecord(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(olm::check_record(alice().record));
}
BENCHMARK(BM_PartCheckRecord)->Unit(benchmark::kMillisecond);

void BM_PartIsGenerator(benchmark::State& state) {
  const olm::BigNum& p = olm::prime_table_entry(5);
  olm::BigNum g{};
  olm::pool_random_bignum(g);
  g.w[127] = (g.w[127] & 0x7FFFFFFFu) | 0x40000000u;
  olm::ModContext ctx;
  for (auto _ : state) benchmark::DoNotOptimize(ctx.is_generator(g, p));
}
BENCHMARK(BM_PartIsGenerator)->Unit(benchmark::kMillisecond);

void BM_PartOpenSignature(benchmark::State& state) {
  olm::BigNum m{};
  olm::pool_random_bignum(m);
  olm::BigNum x{};
  if (!olm::open_private(x, alice().priv, bytes("alice"), 5)) state.SkipWithError("open failed");
  olm::Signature sig;
  olm::sign(sig, m, alice().record, x);
  olm::wipe(x);
  olm::BigNum out{};
  for (auto _ : state) {
    olm::open_signature(out, sig, alice().record);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PartOpenSignature)->Unit(benchmark::kMillisecond);

// Signing with x already open: in a fresh Signer (as each session context has) and in one kept.
void sign_bench(benchmark::State& state, bool fresh) {
  olm::BigNum x{};
  if (!olm::open_private(x, alice().priv, bytes("alice"), 5)) state.SkipWithError("open failed");
  olm::Signature sig;
  olm::Signer kept;
  for (auto _ : state) {
    olm::BigNum m = olm::BigNum::from_word(12345);
    if (fresh) {
      olm::Signer signer;
      signer.sign(sig, m, alice().record, x);
    } else {
      kept.sign(sig, m, alice().record, x);
    }
    benchmark::DoNotOptimize(sig);
  }
  olm::wipe(x);
}
void BM_PartSignFreshSigner(benchmark::State& state) { sign_bench(state, true); }
void BM_PartSignKeptSigner(benchmark::State& state) { sign_bench(state, false); }
BENCHMARK(BM_PartSignFreshSigner)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartSignKeptSigner)->Unit(benchmark::kMillisecond);

void BM_PartModInverse(benchmark::State& state) {
  olm::ModContext ctx;
  olm::BigNum out{};
  for (auto _ : state) {
    ctx.mod_inverse(out, alice().record.g, alice().record.p);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PartModInverse)->Unit(benchmark::kMillisecond);

// --- A bootstrap node's load --------------------------------------------------------------------

// One responder key answering requests from many different initiators, each with its own key
// pair, prime and generator, in turn: no two consecutive requests share anything. Handshakes per
// second on this one thread is the items_per_second figure. "New": the responder has never seen
// the initiators' records (forgotten before each request), as with a bootstrap node's newcomers;
// "Known": their records were checked before (table peers met again).
const std::vector<std::vector<uint8_t>>& many_requests() {
  constexpr size_t kInitiators = 12;
  static const std::vector<std::vector<uint8_t>> requests = [] {
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < kInitiators; ++i) {
      const olm::KeyPair key = make_key("peer");
      olm::SessionInitiator initiator;
      std::vector<uint8_t> request(olm::kSessionRequestBytes);
      if (initiator.build_request(request.data(), request.size(), key, bytes("peer"), 4) != 0)
        out.push_back(std::move(request));
    }
    return out;
  }();
  return requests;
}

void responder_bench(benchmark::State& state, bool known) {
  const auto& requests = many_requests();
  if (requests.empty()) state.SkipWithError("requests failed");
  std::vector<uint8_t> response(olm::kSessionResponseBytes);
  size_t next = 0;
  for (auto _ : state) {
    if (!known) olm::CheckedRecords::instance().forget_all();
    const std::vector<uint8_t>& request = requests[next];
    next = (next + 1) % requests.size();
    olm::SessionResponder responder;
    if (responder.answer_request(response.data(), response.size(), request.data(), request.size(), bob(),
                                 bytes("bob"), 3) == 0)
      state.SkipWithError("answer failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
void BM_ResponderNewInitiators(benchmark::State& state) { responder_bench(state, false); }
void BM_ResponderKnownInitiators(benchmark::State& state) { responder_bench(state, true); }
BENCHMARK(BM_ResponderNewInitiators)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ResponderKnownInitiators)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
