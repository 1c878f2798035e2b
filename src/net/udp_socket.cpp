/*
 * Implements the node's socket over POSIX IPv4 UDP: the factory creates a close-on-exec datagram
 * socket and wraps its descriptor in a class that binds, sets options, receives with the sender's
 * address and sends. Receive results separate transient conditions from real errors so that the
 * node rebuilds its socket only on the latter.
 */
#include "net/udp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace olm {
namespace {

class PosixUdpSocket final : public DatagramSocket {
 public:
  explicit PosixUdpSocket(int fd) : fd_(fd) {}
  ~PosixUdpSocket() override { ::close(fd_); }

  // getsockname learns the port the system chose when 0 was requested; should it fail, the bind
  // still counts as done and port_ stays 0.
  bool bind(uint16_t port) override {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return false;
    socklen_t alen = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &alen) == 0) port_ = ntohs(a.sin_port);
    return true;
  }

  uint16_t local_port() const override { return port_; }

  bool set_receive_buffer(int bytes) override {
    return ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
  }
  // 1500 ms becomes 1 s and 500000 µs; 100 ms becomes 0 s and 100000 µs.
  bool set_receive_timeout(unsigned ms) override {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = suseconds_t(ms % 1000) * 1000;
    return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
  }

  ReceiveResult receive(uint8_t* buffer, size_t capacity) override {
    ReceiveResult r;
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    // MSG_TRUNC: the datagram's real length, so that an oversized one is recognised.
    ssize_t n = ::recvfrom(fd_, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) {
      // A time-out, a signal, or the report of an ICMP port-unreachable answer to an earlier
      // send: none of these is a failure of the socket.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNREFUSED)
        r.status = ReceiveStatus::timeout;
      else
        r.status = ReceiveStatus::error;
      return r;
    }
    r.status = ReceiveStatus::datagram;
    r.length = size_t(n);
    r.ip = ntohl(from.sin_addr.s_addr);
    r.port = ntohs(from.sin_port);
    return r;
  }

  // MSG_NOSIGNAL keeps a failing send from raising a signal; errors and zero-byte sends both
  // return 0.
  size_t send_to(const uint8_t* data, size_t len, uint32_t ip, uint16_t port) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ip);
    to.sin_port = htons(port);
    ssize_t n = ::sendto(fd_, data, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n > 0 ? size_t(n) : 0;
  }

 private:
  int fd_;
  uint16_t port_ = 0;
};

class PosixSocketFactory final : public SocketFactory {
 public:
  std::unique_ptr<DatagramSocket> create() override {
    // SOCK_CLOEXEC keeps the descriptor from passing to programs the process executes.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixUdpSocket>(fd);
  }
};

}  // namespace

// A function-local static is constructed once, on first call, and initialized safely even under
// concurrent first calls.
SocketFactory& posix_socket_factory() {
  static PosixSocketFactory factory;
  return factory;
}

}  // namespace olm
