// Reassembly of fragmented requests and responses. Each record is one fragment: kind = index,
// first byte of the data = count, the rest the payload. Whenever the buffer reports a complete
// message, it must be exactly the fragments last written for this count, each inner one whole.
#include <array>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "net/reassembly_buffer.h"

using namespace olm;
using namespace olm::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReassemblyBuffer rb;
  // What was last written to each slot, and for which count.
  std::array<std::vector<uint8_t>, 32> slot;
  std::array<unsigned, 32> slot_count{};
  for (const Record& r : split_records(data, size)) {
    if (r.size == 0) continue;
    const unsigned count = r.data[0] % 32, index = r.kind % 32;
    const uint8_t* payload = r.data + 1;
    const size_t n = r.size - 1;
    const bool complete = rb.add(count, index, payload, n);
    if (index < count && n <= kFragmentBytes && size_t(count) * kFragmentBytes <= kMaxDatagram &&
        (index + 1 == count || n == kFragmentBytes)) {
      slot[index].assign(payload, payload + n);
      slot_count[index] = count;
    }
    if (!complete) continue;
    FUZZ_CHECK(count >= 1 && index < count);
    size_t expect_total = 0;
    for (unsigned i = 0; i < count; ++i) {
      FUZZ_CHECK(slot_count[i] == count);
      FUZZ_CHECK(i + 1 == count || slot[i].size() == kFragmentBytes);
      FUZZ_CHECK(slot[i].empty() || std::memcmp(rb.data.data() + i * kFragmentBytes, slot[i].data(), slot[i].size()) == 0);
      expect_total += slot[i].size();
    }
    FUZZ_CHECK(rb.total == expect_total && rb.total <= kMaxDatagram);
    rb.clear();
  }
  return 0;
}
