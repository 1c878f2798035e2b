// UPnP port mapping on the home router: forwards an external UDP port to the node's local port
// and learns the router's external IPv4 address on the way. Every step is logged with the source
// "upnp".
//
// Threads: map() blocks its caller for the discovery delay (about 2 s by default) and then for the
// router's answers; call it from a worker, never from the GUI thread. Calls to map() are
// serialised by an internal lock; external_address() may be read from any thread at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace olm {

// 127.0.0.1 in host order: the own external address until a gateway reports another.
constexpr uint32_t kLoopbackAddress = 0x7F000001u;

// What the callers of the mapping need; PortMapper is the real one.
class PortMapping {
 public:
  virtual ~PortMapping() = default;
  virtual bool map(uint16_t internal_port, uint16_t external_port, bool remove) = 0;
  virtual uint32_t external_address() const = 0;
};

class PortMapper : public PortMapping {
 public:
  static constexpr int kDefaultDiscoveryMs = 2000;

  explicit PortMapper(int discovery_ms = kDefaultDiscoveryMs) : discovery_ms_(discovery_ms) {}

  // Adds (remove = false) the mapping external_port/UDP -> this machine's internal_port, or
  // deletes (remove = true) the mapping of external_port. True exactly when the router accepted
  // the add or the delete. The mapping is open to every remote host.
  bool map(uint16_t internal_port, uint16_t external_port, bool remove) override;
  bool add(uint16_t internal_port, uint16_t external_port) { return map(internal_port, external_port, false); }
  bool remove(uint16_t internal_port, uint16_t external_port) { return map(internal_port, external_port, true); }

  // The last external address a gateway reported (host order), kLoopbackAddress before that.
  uint32_t external_address() const override { return external_address_.load(std::memory_order_relaxed); }

 private:
  const int discovery_ms_;
  std::mutex map_lock_;
  std::atomic<uint32_t> external_address_{kLoopbackAddress};
};

// "a.b.c.d" with four decimal numbers of 0..255 and nothing else -> host-order address.
std::optional<uint32_t> parse_ipv4_text(std::string_view text);

}  // namespace olm
