// Session requests and responses as they arrive from the network. The first byte chooses the side:
// even, the bytes after it are a request answered by a responder; odd, a response to a request
// this process made. Only a request or response made by the key's owner may succeed: one that
// does, from bytes the fuzzer changed, is a finding unless it is the genuine message itself.
#include <cstring>
#include <vector>

#include "crypto/session_keys.h"
#include "fuzz_support.h"
#include "identity/session_agreement.h"

using namespace olm;
using namespace olm::fuzz;

namespace {

struct Sides {
  SessionInitiator initiator;
  std::vector<uint8_t> request = std::vector<uint8_t>(kSessionRequestBytes);
  std::vector<uint8_t> response = std::vector<uint8_t>(kSessionResponseBytes);
  Sides() {
    const auto* pw = reinterpret_cast<const uint8_t*>(kPassword);
    FUZZ_CHECK(initiator.build_request(request.data(), request.size(), key_pair(u"Alice"), pw, sizeof kPassword - 1) ==
               kSessionRequestBytes);
    SessionResponder responder;
    FUZZ_CHECK(responder.answer_request(response.data(), response.size(), request.data(), request.size(),
                                        key_pair(u"Bob"), pw, sizeof kPassword - 1) == kSessionResponseBytes);
  }
};

Sides& sides() {
  static Sides* s = new Sides;
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sides();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Sides& s = sides();
  const auto* pw = reinterpret_cast<const uint8_t*>(kPassword);
  const uint8_t* in = data + 1;
  const size_t n = size - 1;
  if (data[0] % 2 == 0) {
    SessionResponder responder;
    uint8_t out[kSessionResponseBytes];
    const size_t len = responder.answer_request(out, sizeof out, in, n, key_pair(u"Bob"), pw, sizeof kPassword - 1);
    FUZZ_CHECK(len == 0 || len == kSessionResponseBytes);
    SessionKeys keys;
    FUZZ_CHECK(responder.export_keys(keys) == (len != 0));
  } else {
    SessionInitiator initiator;
    initiator.copy_from(s.initiator);
    const bool ok = initiator.accept_response(in, n);
    // The response binds B, the signature and the record: only the genuine one is accepted.
    if (ok) FUZZ_CHECK(n == s.response.size() && std::memcmp(in, s.response.data(), n) == 0);
  }
  return 0;
}
