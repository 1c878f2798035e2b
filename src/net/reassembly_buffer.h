// Reassembly of a fragmented clear-text message (session request or response).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "net/packet_header.h"

namespace olm {

struct ReassemblyBuffer {
  uint32_t bitmap = 0;  // bit i: fragment i received
  uint32_t total = 0;   // total length, set by the last fragment
  unsigned count = 0;   // fragment count of the message being gathered
  std::array<uint8_t, kMaxDatagram> data{};

  // Adds fragment `index` of `count` carrying n payload bytes. Returns true when fragments 0 to
  // count-1 are all present (the message is data[0..total)). A fragment that cannot belong to a
  // well-formed message (index >= count, count x 348 > 8192, an inner fragment not of 348 bytes, a
  // last one longer than 348) clears the bitmap and returns false; a fragment with another count
  // than the ones gathered so far starts afresh. Fragments of two messages with the same count
  // combine; the caller clears the buffer after using a complete message.
  bool add(unsigned count, unsigned index, const uint8_t* payload, size_t n);

  void clear() {
    bitmap = 0;
    total = 0;
    count = 0;
  }
};

}  // namespace olm
