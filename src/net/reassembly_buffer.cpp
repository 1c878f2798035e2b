#include "net/reassembly_buffer.h"

#include <cstring>

namespace olm {

bool ReassemblyBuffer::add(unsigned count, unsigned index, const uint8_t* payload, size_t n) {
  const bool last = index + 1 == count;
  if (index >= count || size_t(count) * kFragmentBytes > kMaxDatagram || (!last && n != kFragmentBytes) ||
      (last && n > kFragmentBytes)) {
    bitmap = 0;
    return false;
  }
  // Fragments of messages with another count never combine: a short last fragment would otherwise
  // stand for an inner one.
  if (count != this->count) bitmap = 0;
  this->count = count;
  if (n) std::memcpy(data.data() + size_t(index) * kFragmentBytes, payload, n);
  bitmap |= uint32_t(1) << index;
  if (last) total = uint32_t((count - 1) * kFragmentBytes + n);
  const uint32_t all = count >= 32 ? 0xFFFFFFFFu : ((uint32_t(1) << count) - 1);
  return (bitmap & all) == all;
}

}  // namespace olm
