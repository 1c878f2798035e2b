// Two nodes with real key pairs on 127.0.0.1 (or over any socket factory), with recorders for
// what their receivers hear, and the wait for an established session both ways.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/peer_entry.h"
#include "net/udp_node.h"
#include "support/key_pairs.h"
#include "support/node_test_util.h"

namespace olm::test {

using namespace std::chrono_literals;

class Collector : public SecuredReceiver {
 public:
  struct Message {
    PeerAddress from;
    std::vector<uint8_t> body;
  };
  void on_secured(const PeerAddress& from, const uint8_t* body, size_t len) override {
    std::lock_guard g(m_);
    got_.push_back({from, std::vector<uint8_t>(body, body + len)});
  }
  std::vector<Message> got() const {
    std::lock_guard g(m_);
    return got_;
  }
  size_t size() const {
    std::lock_guard g(m_);
    return got_.size();
  }

 private:
  mutable std::mutex m_;
  std::vector<Message> got_;
};

class HeardCollector : public HeardNodeSink {
 public:
  void node_heard(const PeerAddress& from, bool verified) override {
    std::lock_guard g(m_);
    (verified ? verified_ : unverified_).push_back(from.id);
  }
  size_t verified_count(const NodeId& id) const {
    std::lock_guard g(m_);
    return size_t(std::count(verified_.begin(), verified_.end(), id));
  }

 private:
  mutable std::mutex m_;
  std::vector<NodeId> verified_, unverified_;
};

struct TestNode {
  explicit TestNode(const std::u16string& user, SocketFactory* sockets = nullptr,
                    std::optional<NodeId> claimed_id = std::nullopt)
      : name(user), key(test::key_pair_for(user)), credentials(key) {
    id = claimed_id ? *claimed_id : test::id_of(key);
    NodeOptions o;
    o.self = {id, kLoopback, 0};
    o.events = &events;
    o.credentials = &credentials;
    o.sockets = sockets;
    o.tick = 10ms;  // retry timer of 50 ticks: half a second
    node.set_receiver(MSG_TABLE, &table);
    node.set_receiver(MSG_TRANSFER, &transfer);
    node.set_heard_node_sink(&heard);
    node.open(o);
  }
  PeerAddress address() const { return {id, kLoopback, node.local_port()}; }
  uint32_t flags_for(const TestNode& other) const {
    auto s = node.snapshot(other.id);
    return s ? s->flags : 0;
  }

  std::u16string name;
  const KeyPair& key;
  test::KeyCredentials credentials;
  NodeId id;
  test::EventsRecorder events;
  Collector table, transfer;
  HeardCollector heard;
  UdpNode node;
};

inline const std::vector<uint8_t> kBody = {9, 8, 7, 6, 5};

inline size_t send(TestNode& from, const TestNode& to, uint32_t type = MSG_TRANSFER, const std::vector<uint8_t>& body = kBody) {
  PeerAddress a = to.address();
  return from.node.send_secured(a, type, body.data(), body.size());
}

inline bool has_session(const TestNode& x, const TestNode& y) { return (x.flags_for(y) & ~kSilenceMask) == PEER_SESSION; }

// True once neither node runs a handler thread for the other. A handler installs the session and
// ends a moment later; a secured datagram accepted before it has ended leaves the handshake state
// to the next one.
inline bool handlers_done(const TestNode& a, const TestNode& b) {
  return test::wait_until([&] {
    const auto sa = a.node.snapshot(b.id), sb = b.node.snapshot(a.id);
    return sa && sb && !sa->handler_running && !sb->handler_running;
  });
}

// Sends from `a` until both sides hold the session (every protocol repeats on its own timer), then,
// once the handler threads have ended, one secured datagram each way, so that both handshakes are
// freed and `a`'s silence counter is 0.
inline bool establish(TestNode& a, TestNode& b, std::chrono::milliseconds limit = 60s) {
  const auto session = [](const TestNode& x, const TestNode& y) { return (x.flags_for(y) & ~kSilenceMask) == PEER_SESSION; };
  const bool up = test::wait_until(
      [&] {
        if (session(a, b) && session(b, a)) return true;
        send(a, b, 99);
        std::this_thread::sleep_for(20ms);
        return false;
      },
      limit);
  if (!up || !handlers_done(a, b)) return false;
  send(a, b, 99);
  if (!test::wait_until([&] { return !b.node.snapshot(a.id)->has_handshake; })) return false;
  send(b, a, 99);
  return test::wait_until([&] { return a.flags_for(b) == PEER_SESSION && !a.node.snapshot(b.id)->has_handshake; });
}

}  // namespace olm::test
