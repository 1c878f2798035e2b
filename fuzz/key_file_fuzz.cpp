// The key file: what the parser accepts (its first 2576 bytes; more are ignored) is written back
// byte for byte; loading it from a file takes the same path as at start-up.
#include <cstring>

#include "fuzz_support.h"
#include "identity/key_file.h"

using namespace olm;
using namespace olm::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto key = parse_key_file(data, size)) {
    FUZZ_CHECK(size >= kKeyFileBytes);
    uint8_t back[kKeyFileBytes];
    key_file_bytes(back, key->record, key->priv);
    FUZZ_CHECK(std::memcmp(back, data, kKeyFileBytes) == 0);
  }
  KeyPair loaded;
  load_key_file(write_scratch("olm.key", data, size), loaded);
  return 0;
}
