// Opening secured payloads. The first byte chooses: even, the rest is a sealed payload opened by a
// fresh receiver (a refusal changes nothing); odd, the rest is a plaintext sealed and opened
// again, which must give it back.
#include <cstring>
#include <vector>

#include "crypto/datagram_cipher.h"
#include "fuzz_support.h"

using namespace olm;
using namespace olm::fuzz;


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static std::vector<uint8_t> out(DatagramCipher::max_payload + 64);
  DatagramCipher receiver;
  receiver.init(kSecuredKeyBlock);
  const uint8_t* in = data + 1;
  const size_t n = size - 1;
  if (data[0] % 2 == 0) {
    DatagramCipher before = receiver;
    const size_t m = receiver.open(out.data(), out.size(), in, n);
    if (m == 0) {
      FUZZ_CHECK(receiver.position() == before.position() && receiver.skipped() == before.skipped());
    } else {
      FUZZ_CHECK(m + DatagramCipher::overhead <= n);
    }
  } else {
    DatagramCipher sender;
    sender.init(kSecuredKeyBlock);
    std::vector<uint8_t> sealed(n + DatagramCipher::overhead);
    const size_t s = sender.seal(sealed.data(), sealed.size(), in, n);
    if (n == 0 || n > DatagramCipher::max_payload) {
      FUZZ_CHECK(s == 0);
      return 0;
    }
    FUZZ_CHECK(s == n + DatagramCipher::overhead);
    FUZZ_CHECK(receiver.open(out.data(), out.size(), sealed.data(), s) == n);
    FUZZ_CHECK(std::memcmp(out.data(), in, n) == 0);
    FUZZ_CHECK(receiver.open(out.data(), out.size(), sealed.data(), s) == 0);  // a replay
  }
  return 0;
}
