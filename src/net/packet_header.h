// The 36-byte header that starts every datagram, the packet types and the size limits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/node_id.h"

namespace olm {

constexpr size_t kHeaderBytes = 36;
constexpr size_t kMaxDatagram = 8192;
constexpr size_t kFragmentBytes = 348;
// A receiver refuses any fragment whose count x 348 exceeds 8192: at most 23 fragments.
constexpr size_t kMaxFragments = kMaxDatagram / kFragmentBytes;

enum PacketType : uint8_t {
  SECURED = 0,
  SESSION_REQUEST = 1,
  SESSION_RESPONSE = 2,
  PROBE = 3,
  PROBE_REPLY = 4,
  USER_SEARCH = 5,
  USER_FOUND = 6,
};

constexpr uint32_t AWAY_BIT = 0x80000000u;

struct PacketHeader {
  NodeId sender;
  uint8_t type = 0;
  uint8_t count = 0;  // fragment count, types 1 and 2 only
  uint8_t index = 0;  // fragment index, types 1 and 2 only
  bool away = false;  // bit 31 of the type word
};

// Writes the header: the sender's identifier, then the type word (type | count << 8 |
// index << 16 | AWAY_BIT when away), least significant byte first.
inline void write_header(uint8_t* out, const NodeId& sender, uint8_t type, uint8_t count, uint8_t index,
                         bool away) {
  sender.write(out);
  uint32_t word = uint32_t(type) | (uint32_t(count) << 8) | (uint32_t(index) << 16) | (away ? AWAY_BIT : 0u);
  store_le32(out + kNodeIdBytes, word);
}

// Reads a header from a datagram of at least kHeaderBytes. Count and index are taken only for
// the fragmented types 1 and 2 and are 0 otherwise.
inline PacketHeader read_header(const uint8_t* in) {
  PacketHeader h;
  h.sender = NodeId::read(in);
  uint32_t word = load_le32(in + kNodeIdBytes);
  h.type = uint8_t(word);
  if (h.type == SESSION_REQUEST || h.type == SESSION_RESPONSE) {
    h.count = uint8_t(word >> 8);
    h.index = uint8_t(word >> 16);
  }
  h.away = (word & AWAY_BIT) != 0;
  return h;
}

}  // namespace olm
