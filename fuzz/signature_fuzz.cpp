// The signature file of the contact list, checked against a signer's key record. An input is the
// signer's record in wire form (2016 bytes) followed by the signature file; the file form must be
// written back byte for byte, and the check of the signed content must not fail on the way for
// any record or signature (only the genuine pair passes).
#include <cstring>

#include "crypto/key_record.h"
#include "crypto/signature.h"
#include "fuzz_support.h"
#include "identity/file_signature.h"

using namespace olm;
using namespace olm::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KeyRecord signer;
  if (size < kKeyRecordBytes || !key_record_from_wire(signer, data, kKeyRecordBytes)) return 0;
  const uint8_t* sig_bytes = data + kKeyRecordBytes;
  const size_t sig_size = size - kKeyRecordBytes;
  Signature sig;
  if (signature_from_file(sig, sig_bytes, sig_size)) {
    uint8_t back[kSignatureBytes];
    signature_to_file(back, sig);
    FUZZ_CHECK(std::memcmp(back, sig_bytes, kSignatureBytes) == 0);
  }
  const auto content =
      write_scratch("likes.xml", reinterpret_cast<const uint8_t*>(kSignedContent), sizeof kSignedContent - 1);
  write_scratch("likes.xml.sig", sig_bytes, sig_size);
  verify_file(content, signer);
  return 0;
}
