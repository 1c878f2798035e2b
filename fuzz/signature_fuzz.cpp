// The signature file of the contact list: the file form written back byte for byte, and the check
// of a file against it with the own key (only the genuine signature of the genuine content may
// pass).
#include <cstring>

#include "crypto/signature.h"
#include "fuzz_support.h"
#include "identity/file_signature.h"

using namespace olm;
using namespace olm::fuzz;

namespace {

const char kContent[] = "<?xml version=\"1.0\"?>\n<likes>\n</likes>\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  key_pair(u"Alice");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Signature sig;
  if (signature_from_file(sig, data, size)) {
    uint8_t back[kSignatureBytes];
    signature_to_file(back, sig);
    FUZZ_CHECK(std::memcmp(back, data, kSignatureBytes) == 0);
  }
  const auto content = write_scratch("likes.xml", reinterpret_cast<const uint8_t*>(kContent), sizeof kContent - 1);
  write_scratch("likes.xml.sig", data, size);
  verify_file(content, key_pair(u"Alice").record);
  return 0;
}
