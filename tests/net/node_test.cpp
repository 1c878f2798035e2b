// The node on a real socket: the receive loop's dispatch, probes, the peer table and its queries
// and bound, the retry timer, and the error recovery of the receive thread.
#include <gtest/gtest.h>

#include <atomic>

#include "net/udp_node.h"
#include "support/node_test_util.h"

namespace olm {
namespace {

using namespace std::chrono_literals;
using test::kLoopback;
using test::RawPeer;

class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override { set_ui_messages(&messages_); }
  void TearDown() override {
    node_.close();
    set_ui_messages(nullptr);
  }

  void open(size_t max_peers = 4096, size_t max_handshakes = 256, size_t max_handlers = 16) {
    NodeOptions o;
    o.self.id = self_;
    o.events = &events_;
    o.credentials = &credentials_;
    o.tick = 10ms;
    o.max_peers = max_peers;
    o.max_handshakes = max_handshakes;
    o.max_handlers = max_handlers;
    node_.open(o);
    ASSERT_TRUE(node_.receiving());
    port_ = node_.local_port();
  }

  // Sends a probe from `peer` as `id` and waits for the reply, so the node has handled it.
  std::vector<uint8_t> probe(RawPeer& peer, const NodeId& id, bool away = false) {
    peer.send(RawPeer::packet(id, PROBE, 0, 0, away), port_);
    auto reply = peer.receive();
    return reply ? *reply : std::vector<uint8_t>{};
  }

  NodeId self_ = test::make_id(100);
  test::MessageRecorder messages_;
  test::EventsRecorder events_;
  test::NoKeyCredentials credentials_;
  UdpNode node_;
  uint16_t port_ = 0;
};

TEST_F(NodeTest, ProbeIsAnsweredWithProbeReply) {
  open();
  RawPeer peer;
  const NodeId a = test::make_id(1);
  auto reply = probe(peer, a);
  ASSERT_EQ(reply.size(), kHeaderBytes);
  const PacketHeader h = read_header(reply.data());
  EXPECT_EQ(h.sender, self_);
  EXPECT_EQ(h.type, PROBE_REPLY);
  EXPECT_FALSE(h.away);
  auto c = node_.counters({a, kLoopback, peer.port()});
  EXPECT_EQ(c.control_received, 1u);
  EXPECT_EQ(c.sent, 1u);
  // A probe alone does not make the peer online.
  EXPECT_EQ(node_.status(a), 0);

  node_.set_away(true);
  reply = probe(peer, a);
  ASSERT_EQ(reply.size(), kHeaderBytes);
  EXPECT_EQ(reply[35], 0x80);
}

TEST_F(NodeTest, IgnoredDatagrams) {
  open();
  RawPeer peer;
  const NodeId a = test::make_id(2);
  // Under 36 bytes: nothing at all.
  auto shortd = RawPeer::packet(a, PROBE);
  shortd.pop_back();
  peer.send(shortd, port_);
  // The node's own identifier: no entry, no answer.
  peer.send(RawPeer::packet(self_, PROBE), port_);
  EXPECT_FALSE(peer.receive(300ms));
  EXPECT_EQ(node_.peer_count(), 0u);
  EXPECT_EQ(node_.counters({a, kLoopback, peer.port()}).control_received, 0u);

  // Unknown types create or refresh the entry and are otherwise ignored; the node lock is free.
  for (int type : {7, 8, 200, 255}) peer.send(RawPeer::packet(a, uint8_t(type)), port_);
  ASSERT_TRUE(test::wait_until([&] { return node_.peer_count() == 1; }));
  EXPECT_FALSE(peer.receive(200ms));
  auto c = node_.counters({a, kLoopback, peer.port()});
  EXPECT_EQ(c.control_received + c.secured_received + c.dropped + c.sent, 0u);
  EXPECT_EQ(probe(peer, a).size(), kHeaderBytes);

  // A secured datagram from a peer without a session is counted as dropped.
  peer.send(RawPeer::packet(a, SECURED, 0, 0, false, std::vector<uint8_t>(40, 1)), port_);
  peer.send(RawPeer::packet(a, USER_SEARCH, 0, 0, false, std::vector<uint8_t>(40, 1)), port_);
  ASSERT_TRUE(test::wait_until([&] { return node_.counters({a, kLoopback, peer.port()}).dropped == 2; }));
}

TEST_F(NodeTest, QueriesOfUnknownPeers) {
  open();
  const PeerAddress nobody{test::make_id(3), kLoopback, 1};
  EXPECT_EQ(node_.status(nobody.id), 0);
  EXPECT_EQ(node_.name(nobody), u"<unknown>");
  PeerAddress out;
  EXPECT_FALSE(node_.full_address(nobody.id, out));
  PeerAddress fill = nobody;
  node_.fill_address(fill);
  EXPECT_EQ(fill, nobody);
  auto c = node_.counters(nobody);
  EXPECT_EQ(c.control_received + c.secured_received + c.dropped + c.sent + c.lost_bytes, 0u);
  EXPECT_FALSE(node_.snapshot(nobody.id));
}

TEST_F(NodeTest, PeerMovesToANewPort) {
  open();
  RawPeer first, second;
  const NodeId a = test::make_id(4);
  probe(first, a);
  PeerAddress out;
  ASSERT_TRUE(node_.full_address(a, out));
  EXPECT_EQ(out.port, first.port());
  EXPECT_EQ(node_.name(out), u"<unknown>");
  probe(second, a);
  ASSERT_TRUE(node_.full_address(a, out));
  EXPECT_EQ(out.id, a);
  EXPECT_EQ(out.ip, kLoopback);
  EXPECT_EQ(out.port, second.port());
  PeerAddress fill{a, 0, 0};
  node_.fill_address(fill);
  EXPECT_EQ(fill.port, second.port());
  // Queries with an old address neither fail nor move the entry back.
  EXPECT_EQ(node_.counters({a, kLoopback, first.port()}).control_received, 2u);
  ASSERT_TRUE(node_.full_address(a, out));
  EXPECT_EQ(out.port, second.port());
}

TEST_F(NodeTest, FirstSendProbesAndProbeReplyStartsTheRequest) {
  open();
  RawPeer peer;
  const NodeId a = test::make_id(5);
  PeerAddress to{a, kLoopback, peer.port()};
  const uint8_t body[] = {1, 2, 3, 4};

  // Own identifier: nothing.
  PeerAddress me{self_, kLoopback, peer.port()};
  EXPECT_EQ(node_.send_secured(me, MSG_CALL, body, sizeof body), 0u);
  // Unknown address without identifier: one probe, nothing else.
  PeerAddress anon{NodeId{}, kLoopback, peer.port()};
  EXPECT_EQ(node_.send_secured(anon, MSG_CALL, body, sizeof body), 0u);
  auto got = peer.drain(150ms);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), kHeaderBytes);
  EXPECT_EQ(got[0][32], PROBE);
  EXPECT_EQ(node_.peer_count(), 0u);

  // A first send to a named peer probes, and keeps probing until an answer comes.
  EXPECT_EQ(node_.send_secured(to, MSG_CALL, body, sizeof body), 0u);
  EXPECT_EQ(node_.send_secured(to, MSG_CALL, body, sizeof body), 0u);
  got = peer.drain(150ms);
  ASSERT_EQ(got.size(), 2u);
  for (auto& d : got) EXPECT_EQ(d[32], PROBE);
  auto s = node_.snapshot(a);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->flags, PEER_PROBED);
  EXPECT_EQ(s->counters.sent, 2u);
  EXPECT_EQ(node_.status(a), 0);

  // Now the entry is known by its address: an anonymous send finds its identifier.
  EXPECT_EQ(node_.send_secured(anon, MSG_CALL, body, sizeof body), 0u);
  EXPECT_EQ(anon.id, a);
  peer.drain(150ms);

  // The reply marks the peer answered (online; away with the away bit) and arms the retry timer.
  peer.send(RawPeer::packet(a, PROBE_REPLY, 0, 0, true), port_);
  ASSERT_TRUE(test::wait_until([&] { return node_.status(a) == 2; }));
  s = node_.snapshot(a);
  EXPECT_EQ(s->flags, PEER_PROBED | PEER_ANSWERED);
  EXPECT_TRUE(s->has_handshake);
  EXPECT_GT(s->retry_timer, 0u);
  EXPECT_EQ(s->counters.control_received, 1u);
  peer.send(RawPeer::packet(a, PROBE_REPLY), port_);
  ASSERT_TRUE(test::wait_until([&] { return node_.status(a) == 1; }));
  // The retry timer runs down, tick by tick.
  ASSERT_TRUE(test::wait_until([&] { return node_.snapshot(a)->retry_timer == 0; }));
}

TEST_F(NodeTest, UnaskedProbeReplyAndResponseStartNothing) {
  open();
  RawPeer peer;
  const NodeId a = test::make_id(6);
  peer.send(RawPeer::packet(a, PROBE_REPLY), port_);
  peer.send(RawPeer::packet(a, SESSION_RESPONSE, 1, 0, false, std::vector<uint8_t>(100, 9)), port_);
  ASSERT_TRUE(test::wait_until([&] { return node_.counters({a, kLoopback, peer.port()}).control_received == 2; }));
  auto s = node_.snapshot(a);
  EXPECT_EQ(s->flags, 0u);
  EXPECT_FALSE(s->has_handshake);
  EXPECT_EQ(node_.status(a), 0);
  EXPECT_FALSE(peer.receive(200ms));
}

TEST_F(NodeTest, PeerTableIsBounded) {
  open(/*max_peers=*/8);
  RawPeer peer;
  // One peer keeps a handshake state (a request fragment), which protects it from eviction.
  const NodeId keeper = test::make_id(1000);
  peer.send(RawPeer::packet(keeper, SESSION_REQUEST, 3, 0, false, std::vector<uint8_t>(348, 1)), port_);
  ASSERT_TRUE(test::wait_until([&] { return node_.snapshot(keeper).has_value(); }));
  for (uint32_t i = 0; i < 40; ++i) probe(peer, test::make_id(2000 + i));
  EXPECT_EQ(node_.peer_count(), 8u);
  EXPECT_TRUE(node_.snapshot(keeper));
  // The least recently heard went first: the latest seven remain.
  for (uint32_t i = 0; i < 33; ++i) EXPECT_FALSE(node_.snapshot(test::make_id(2000 + i))) << i;
  for (uint32_t i = 33; i < 40; ++i) EXPECT_TRUE(node_.snapshot(test::make_id(2000 + i))) << i;
}

TEST_F(NodeTest, HandshakeStatesAndHandlersAreBounded) {
  test::LogCapture log;
  open(4096, /*max_handshakes=*/2, /*max_handlers=*/0);
  RawPeer peer;
  const std::vector<uint8_t> piece(348, 7);
  for (uint32_t i = 0; i < 3; ++i) {
    peer.send(RawPeer::packet(test::make_id(3000 + i), SESSION_REQUEST, 2, 0, false, piece), port_);
    ASSERT_TRUE(test::wait_until([&] { return node_.snapshot(test::make_id(3000 + i)).has_value(); }));
  }
  // The oldest state made way for the newest.
  EXPECT_FALSE(node_.snapshot(test::make_id(3000))->has_handshake);
  EXPECT_TRUE(node_.snapshot(test::make_id(3001))->has_handshake);
  EXPECT_TRUE(node_.snapshot(test::make_id(3002))->has_handshake);

  // With no handler thread allowed, a complete request is dropped without a key agreement.
  peer.send(RawPeer::packet(test::make_id(3002), SESSION_REQUEST, 2, 1, false, std::vector<uint8_t>(10, 7)), port_);
  probe(peer, test::make_id(3002));
  auto s = node_.snapshot(test::make_id(3002));
  EXPECT_FALSE(s->handler_running);
  EXPECT_EQ(s->flags, 0u);
  EXPECT_EQ(log.count_prefix("Network: Wrong Session request"), 0u);
}

TEST_F(NodeTest, GarbageIsHandledAndTheNodeKeepsServing) {
  open(/*max_peers=*/16);
  RawPeer peer;
  uint32_t x = 12345;
  const auto next = [&] { return x = x * 1103515245u + 12345u; };
  for (int i = 0; i < 3000; ++i) {
    const size_t len = kHeaderBytes + next() % (i % 10 == 0 ? 8157 : 400);
    std::vector<uint8_t> d(len);
    for (auto& b : d) b = uint8_t(next() >> 16);
    test::make_id(next() % 40).write(d.data());
    d[32] = uint8_t(next() % 8);
    if (i % 3 == 0) {
      d[33] = uint8_t(1 + next() % 4);
      d[34] = uint8_t(next() % 5);
    }
    peer.send(d, port_);
    if (i % 200 == 0) std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(200ms);
  peer.drain(100ms);
  const auto reply = probe(peer, test::make_id(999));
  ASSERT_EQ(reply.size(), kHeaderBytes);
  EXPECT_EQ(reply[32], PROBE_REPLY);
  EXPECT_LE(node_.peer_count(), 16u);
}

// --- Receive errors -------------------------------------------------------------------------------

class FailingSocket : public DatagramSocket {
 public:
  explicit FailingSocket(bool bind_ok) : bind_ok_(bind_ok) {}
  bool bind(uint16_t port) override {
    port_ = port ? port : 40000;
    return bind_ok_;
  }
  uint16_t local_port() const override { return port_; }
  bool set_receive_timeout(unsigned) override { return true; }
  ReceiveResult receive(uint8_t*, size_t) override {
    std::this_thread::sleep_for(1ms);
    return {ReceiveStatus::error};
  }
  size_t send_to(const uint8_t*, size_t len, uint32_t, uint16_t) override { return len; }

 private:
  bool bind_ok_;
  uint16_t port_ = 0;
};

class FailingFactory : public SocketFactory {
 public:
  std::unique_ptr<DatagramSocket> create() override {
    const int n = ++created;
    if (n > fail_create_after) return nullptr;
    return std::make_unique<FailingSocket>(n <= fail_bind_after);
  }
  std::atomic<int> created{0};
  int fail_create_after = 1000;
  int fail_bind_after = 1000;
};

TEST_F(NodeTest, TenthReceiveErrorClosesTheProgram) {
  FailingFactory factory;
  NodeOptions o;
  o.self.id = self_;
  o.events = &events_;
  o.credentials = &credentials_;
  o.sockets = &factory;
  node_.open(o);
  ASSERT_TRUE(node_.receiving());
  ASSERT_TRUE(test::wait_until([&] { return events_.count("close_program") == 1; }));
  EXPECT_EQ(factory.created.load(), 10);  // the first socket and nine re-creations
  EXPECT_EQ(messages_.shown(),
            std::vector<std::string>{"Error|To many attempts to open socket\nProgram will be closed|0"});
  node_.close();
}

TEST_F(NodeTest, FailedRecreationEndsTheReceiveThread) {
  for (bool bind_fails : {false, true}) {
    FailingFactory factory;
    if (bind_fails)
      factory.fail_bind_after = 3;
    else
      factory.fail_create_after = 3;
    test::MessageRecorder messages;
    set_ui_messages(&messages);
    UdpNode node;
    NodeOptions o;
    o.self.id = self_;
    o.events = &events_;
    o.credentials = &credentials_;
    o.sockets = &factory;
    node.open(o);
    ASSERT_TRUE(test::wait_until([&] { return !messages.shown().empty(); }));
    EXPECT_EQ(messages.shown()[0], bind_fails ? "Error|Can't bind socket to local port|0" : "Error|Can't create socket|0");
    node.close();
    EXPECT_EQ(factory.created.load(), 4);  // two re-creations, then the one that failed
    EXPECT_EQ(events_.count("close_program"), 0u);
  }
}

TEST_F(NodeTest, OpeningThatStopsEarlyRunsNoThread) {
  // Bind failure: the port is taken.
  NodeOptions o;
  o.self = {self_, kLoopback, 0};
  o.credentials = &credentials_;
  UdpNode holder;
  holder.open(o);
  o.self.port = holder.local_port();
  UdpNode second;
  second.open(o);
  EXPECT_FALSE(second.receiving());
  EXPECT_EQ(messages_.shown(), std::vector<std::string>{"Error|Can't bind socket to local port|0"});
  second.close();

  // No password: bound, but no thread.
  class NoPassword : public test::NoKeyCredentials {
    size_t password(uint8_t*, size_t) override { return 0; }
  } nopass;
  o.self.port = 0;
  o.credentials = &nopass;
  UdpNode third;
  third.open(o);
  EXPECT_FALSE(third.receiving());
  EXPECT_NE(third.local_port(), 0);
  third.close();
  third.close();
}

}  // namespace
}  // namespace olm
