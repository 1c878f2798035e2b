// An in-memory network for the distributed node table, on a virtual clock: thousands of tables
// exchange their messages through queues, and minutes of time-outs pass in a moment. Messages are
// delivered in rounds: what is sent while a round is delivered waits for the next round, so the
// number of rounds a lookup takes is the number of network round trips it needs.
//
// Optional realism: a drop rate, and a handshake model in which the first message between two
// nodes is lost and their session is ready `handshake_ms` later (as over the real secured channel,
// the sender learns at once that the message was dropped for want of a session). Nodes can leave:
// a node that left neither sends nor ticks, and what is sent to it is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/node_table.h"
#include "net/table_transport.h"

namespace olm {

class MemoryNetwork : public Clock {
 public:
  struct Options {
    double drop_rate = 0.0;
    bool model_handshake = false;
    uint64_t handshake_ms = 1000;
    uint64_t seed = 1;
  };
  MemoryNetwork();
  explicit MemoryNetwork(const Options& options);
  ~MemoryNetwork() override;

  uint64_t now_ms() override { return now_; }
  void advance(uint64_t ms) { now_ += ms; }

  // Adds a node with this address and user name; the table is owned by the network.
  NodeTable& add_node(const PeerAddress& address, std::u16string_view name);
  size_t size() const { return nodes_.size(); }
  NodeTable& table(size_t i);
  const PeerAddress& address(size_t i) const;
  // Node index by address, or -1.
  long index_of(uint32_t ip, uint16_t port) const;

  // Delivers what was queued before the call; returns how many messages arrived.
  size_t deliver_round();
  // Rounds until nothing is queued (at most max_rounds); returns the rounds run.
  size_t deliver_until_quiet(size_t max_rounds = 1000);
  // One second of time: the clock moves by 1000 ms, every table ticks, then the network settles.
  void second();
  size_t queued() const { return queue_.size(); }

  // The node leaves the network for good.
  void leave(size_t i);
  bool online(size_t i) const;
  size_t online_count() const;

  // Counters per node: table messages sent, by type.
  uint64_t sent_by(size_t node, uint32_t type) const;
  // The same, summed over all nodes.
  uint64_t sent_total(uint32_t type) const;
  uint64_t total_delivered() const { return delivered_; }
  size_t session_count() const { return sessions_.size(); }
  uint64_t total_dropped() const { return dropped_; }

 private:
  struct Node;
  class Link;
  struct Message {
    size_t from;
    PeerAddress to;
    std::vector<uint8_t> body;
  };
  bool post(size_t from, const PeerAddress& to, const uint8_t* body, size_t len);
  bool session_ready(size_t a, size_t b);
  double random_unit();

  Options options_;
  uint64_t now_ = 0;
  uint64_t rng_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::unordered_map<uint64_t, size_t> by_endpoint_;
  std::deque<Message> queue_;
  std::unordered_map<uint64_t, uint64_t> sessions_;  // ready time per unordered pair (low << 32 | high)
  uint64_t delivered_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace olm
