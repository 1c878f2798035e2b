// An in-memory datagram network behind SocketFactory: every socket it makes lives on one IPv4
// address (127.0.0.1 unless told otherwise) and gets its own port. Per direction (sender port to
// receiver port, or for every pair) datagrams can be lost, delayed, reordered and duplicated, so a
// whole node, or several, runs over it without the kernel, and faults come out the same way on
// every run (one seeded generator).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "net/udp_socket.h"

namespace olm::test {

struct LinkFaults {
  double loss = 0;          // share of datagrams dropped
  double duplicate = 0;     // share delivered twice
  double reorder = 0;       // share that overtakes the datagram sent just before
  std::chrono::milliseconds delay{0};  // every datagram waits this long before it can be received
};

class MemoryDatagramNetwork final : public SocketFactory {
 public:
  explicit MemoryDatagramNetwork(uint32_t ip = 0x7F000001, uint64_t seed = 1);
  ~MemoryDatagramNetwork() override;

  std::unique_ptr<DatagramSocket> create() override;

  // Faults of every direction without faults of its own, and of one direction.
  void set_faults(const LinkFaults& faults);
  void set_faults(uint16_t from_port, uint16_t to_port, const LinkFaults& faults);
  // Cuts (or joins again) a port from everyone, both ways.
  void set_cut(uint16_t port, bool cut);

  uint32_t ip() const { return ip_; }
  uint64_t delivered() const;
  uint64_t dropped() const;

 private:
  class Socket;
  struct Datagram {
    std::vector<uint8_t> data;
    uint16_t from_port;
    std::chrono::steady_clock::time_point due;
  };
  struct Endpoint {
    std::deque<Datagram> queue;
    bool cut = false;
  };

  bool bind(Socket* s, uint16_t port, uint16_t& bound);
  void unbind(uint16_t port);
  size_t send(uint16_t from, const uint8_t* data, size_t len, uint32_t ip, uint16_t port);
  bool receive(uint16_t port, unsigned timeout_ms, std::vector<uint8_t>& out, uint16_t& from);
  LinkFaults faults_for(uint16_t from, uint16_t to) const;

  const uint32_t ip_;
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::map<uint16_t, Endpoint> endpoints_;
  std::map<std::pair<uint16_t, uint16_t>, LinkFaults> link_faults_;
  LinkFaults default_faults_;
  std::mt19937_64 rng_;
  uint16_t next_port_ = 40000;
  uint64_t delivered_ = 0, dropped_ = 0;
};

}  // namespace olm::test
