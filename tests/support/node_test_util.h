// Helpers for the node tests: a raw UDP peer on 127.0.0.1, recorders for window messages, message
// boxes and log rows, and waiting with a deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "identity/key_pair.h"
#include "net/net_events.h"
#include "net/node_credentials.h"
#include "net/packet_header.h"
#include "platform/log.h"
#include "platform/ui_messages.h"

namespace olm::test {

constexpr uint32_t kLoopback = 0x7F000001;

// done() is polled every 2 ms and checked before the deadline on each pass, so a condition met
// just as time runs out still counts.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline NodeId make_id(uint32_t seed) {
  NodeId id;
  // All eight words are filled and depend on the seed; seed 0, for example, gives word 0 = 1 and
  // word 1 = 0x85EBCA78.
  for (int i = 0; i < 8; ++i) id.w[i] = seed * 0x9E3779B1u + uint32_t(i) * 0x85EBCA77u + 1;
  return id;
}

// A plain UDP socket that plays a remote node.
class RawPeer {
 public:
  // Binding to port 0 lets the kernel choose a port, which getsockname then reads back.
  RawPeer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~RawPeer() { ::close(fd_); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  uint16_t port() const { return port_; }

  void send(const std::vector<uint8_t>& d, uint16_t to_port) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    a.sin_port = htons(to_port);
    ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

  // A datagram with the given header and payload.
  static std::vector<uint8_t> packet(const NodeId& sender, uint8_t type, uint8_t count = 0, uint8_t index = 0,
                                     bool away = false, const std::vector<uint8_t>& payload = {}) {
    // The header fills the first kHeaderBytes bytes and the payload follows.
    std::vector<uint8_t> d(kHeaderBytes + payload.size());
    write_header(d.data(), sender, type, count, index, away);
    std::copy(payload.begin(), payload.end(), d.begin() + kHeaderBytes);
    return d;
  }

  std::optional<std::vector<uint8_t>> receive(std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout or a poll error both give nullopt.
    if (::poll(&p, 1, int(limit.count())) <= 0) return std::nullopt;
    // The buffer is one byte larger than kMaxDatagram, so an oversized datagram comes back cut to
    // kMaxDatagram + 1 bytes and can be told apart from one of the largest allowed size.
    std::vector<uint8_t> d(kMaxDatagram + 1);
    ssize_t n = ::recv(fd_, d.data(), d.size(), 0);
    if (n < 0) return std::nullopt;
    d.resize(size_t(n));
    return d;
  }

  // Every datagram that arrives within `quiet` of the previous one.
  std::vector<std::vector<uint8_t>> drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(200)) {
    // Reading stops at the first gap of `quiet`, so a steady stream keeps this going.
    std::vector<std::vector<uint8_t>> all;
    while (auto d = receive(quiet)) all.push_back(*d);
    return all;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Credentials with a key pair that was never loaded: the node runs its threads but its session
// request is empty, so no handshake completes.
class NoKeyCredentials : public NodeCredentials {
 public:
  // key_ is default-constructed, yet this still reports success.
  bool key_pair(KeyPair& out) override {
    out = key_;
    return true;
  }
  size_t password(uint8_t* out, size_t capacity) override {
    if (capacity == 0) return 0;
    out[0] = 'x';
    return 1;
  }
  KeyPair key_{};
};

class EventsRecorder : public NetEvents {
 public:
  // The name of the callback and its id; close_program records an empty id.
  struct Call {
    std::string what;
    NodeId id;
  };

  void peer_id_found(NodeId id) override { add({"peer_id_found", id}); }
  void close_program() override { add({"close_program", {}}); }

  // Returns a copy taken under the lock, because node threads may still be adding calls.
  std::vector<Call> calls() const {
    std::lock_guard g(m_);
    return calls_;
  }
  size_t count(const std::string& what) const {
    std::lock_guard g(m_);
    size_t n = 0;
    for (const Call& c : calls_) n += c.what == what;
    return n;
  }
  void clear() {
    std::lock_guard g(m_);
    calls_.clear();
  }

 private:
  void add(Call c) {
    std::lock_guard g(m_);
    calls_.push_back(std::move(c));
  }
  mutable std::mutex m_;
  std::vector<Call> calls_;
};

class MessageRecorder : public UiMessages {
 public:
  void show_message(const std::string& caption, const std::string& text, MessageIcon icon) override {
    std::lock_guard g(m_);
    // Caption, text and icon number are joined with "|" so a test can compare a whole message as
    // one string.
    shown_.push_back(caption + "|" + text + "|" + std::to_string(int(icon)));
  }
  std::vector<std::string> shown() const {
    std::lock_guard g(m_);
    return shown_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> shown_;
};

// Collects the rows of the program's log while it lives.
class LogCapture : public LogObserver {
 public:
  // The log is created with this object as its observer and destroyed with it, so rows are
  // collected only while the capture exists.
  LogCapture() { log_create(LogFileSettings{}, this); }
  ~LogCapture() override { log_destroy(); }
  void add_row(const LogRow& row) override {
    std::lock_guard g(m_);
    rows_.push_back(row.source + ": " + row.message);
  }
  std::vector<std::string> rows() const {
    std::lock_guard g(m_);
    return rows_;
  }
  size_t count_prefix(const std::string& prefix) const {
    std::lock_guard g(m_);
    size_t n = 0;
    // rfind at position 0 matches only at the start of the row, which makes this a prefix test.
    for (const auto& r : rows_) n += r.rfind(prefix, 0) == 0;
    return n;
  }
  // Waits until at least n rows start with prefix, for up to 20 seconds by default.
  bool wait_for(const std::string& prefix, size_t n = 1, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return wait_until([&] { return count_prefix(prefix) >= n; }, limit);
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> rows_;
};

}  // namespace olm::test
