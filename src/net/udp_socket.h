// The node's IPv4 UDP socket and the factory that makes it, so that tests can substitute a socket
// whose receive fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace olm {

enum class ReceiveStatus { datagram, timeout, error };

struct ReceiveResult {
  ReceiveStatus status = ReceiveStatus::timeout;
  size_t length = 0;  // bytes of the datagram (status datagram); above the capacity when it was cut
  uint32_t ip = 0;    // sender, host order
  uint16_t port = 0;  // sender, host order
};

class DatagramSocket {
 public:
  virtual ~DatagramSocket() = default;
  // Binds to 0.0.0.0 and the port (0: an ephemeral port). False on failure.
  virtual bool bind(uint16_t port) = 0;
  // The port actually bound, 0 when not bound.
  virtual uint16_t local_port() const = 0;
  // Asks the system for a receive queue of this many bytes (a bootstrap node takes bursts). False
  // when it is not possible; the socket keeps working either way.
  virtual bool set_receive_buffer(int bytes) {
    (void)bytes;
    return false;
  }
  // Every receive returns after at most this many milliseconds.
  virtual bool set_receive_timeout(unsigned milliseconds) = 0;
  // One datagram of at most `capacity` bytes (a longer one is cut, and its whole length reported). An earlier ICMP
  // port-unreachable answer is not an error.
  virtual ReceiveResult receive(uint8_t* buffer, size_t capacity) = 0;
  // One datagram, whole. Returns the bytes the system took, 0 on failure (which callers do not
  // examine: datagrams are fire-and-forget). Callable from any thread, also while another thread
  // receives.
  virtual size_t send_to(const uint8_t* data, size_t len, uint32_t ip, uint16_t port) = 0;
};

class SocketFactory {
 public:
  virtual ~SocketFactory() = default;
  // A new unbound IPv4 UDP socket, or null when it cannot be created.
  virtual std::unique_ptr<DatagramSocket> create() = 0;
};

// The POSIX implementation.
SocketFactory& posix_socket_factory();

}  // namespace olm
