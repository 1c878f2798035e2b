// Node identifiers and peer addresses, with their text forms and 32-byte wire form.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/byte_order.h"

namespace olm {

// 256 bits as eight words. All zero: not yet known. On the wire each word least significant byte
// first, word 0 first.
struct NodeId {
  std::array<uint32_t, 8> w{};

  bool empty() const {
    for (uint32_t x : w)
      if (x) return false;
    return true;
  }
  friend bool operator==(const NodeId&, const NodeId&) = default;
  // The one order of identifiers: as 256-bit numbers with word 0 the most significant, the order
  // in which the node table compares distances.
  friend auto operator<=>(const NodeId&, const NodeId&) = default;

  void write(uint8_t* out) const { store_le32_words(out, w.data(), 8); }
  static NodeId read(const uint8_t* in) {
    NodeId id;
    load_le32_words(id.w.data(), in, 8);
    return id;
  }
  // "%08X %08X %08X %08X %08X %08X %08X %08X", word 0 first.
  std::string text() const {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%08X %08X %08X %08X %08X %08X %08X %08X", w[0], w[1], w[2], w[3], w[4], w[5],
                  w[6], w[7]);
    return buf;
  }
};

constexpr size_t kNodeIdBytes = 32;

// A NodeId, an IPv4 address in host order (most significant byte = first dotted number) and a port.
struct PeerAddress {
  NodeId id;
  uint32_t ip = 0;
  uint16_t port = 0;

  friend bool operator==(const PeerAddress&, const PeerAddress&) = default;

  // "%d.%d.%d.%d"
  std::string ip_text() const {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (ip >> 24) & 255, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
    return buf;
  }
  // "%d.%d.%d.%d:%d", as in log lines.
  std::string endpoint_text() const { return ip_text() + ":" + std::to_string(port); }
};

}  // namespace olm
