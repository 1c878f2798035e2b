// Two or three nodes with real key pairs on 127.0.0.1: the handshake with its log lines, the
// secured channel and its router, the silence counter and the user search.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <numeric>

#include "support/key_pairs.h"
#include "net/reassembly_buffer.h"
#include "net/udp_node.h"
#include "support/node_test_util.h"
#include "support/test_node.h"

namespace olm {
namespace {

using namespace std::chrono_literals;
using test::kLoopback;
using test::Collector;
using test::establish;
using test::handlers_done;
using test::has_session;
using test::kBody;
using test::send;
using test::TestNode;


// A socket that loses the first `lose` datagrams of type `lose_type` that it receives.
class LosingFactory : public SocketFactory {
 public:
  std::atomic<uint8_t> lose_type{SESSION_RESPONSE};
  std::atomic<int> lose{0};
  std::atomic<int> lost{0};
  std::unique_ptr<DatagramSocket> create() override {
    auto inner = posix_socket_factory().create();
    if (!inner) return nullptr;
    return std::make_unique<Losing>(std::move(inner), this);
  }

 private:
  class Losing : public DatagramSocket {
   public:
    Losing(std::unique_ptr<DatagramSocket> s, LosingFactory* f) : s_(std::move(s)), f_(f) {}
    bool bind(uint16_t port) override { return s_->bind(port); }
    uint16_t local_port() const override { return s_->local_port(); }
    bool set_receive_timeout(unsigned ms) override { return s_->set_receive_timeout(ms); }
    size_t send_to(const uint8_t* d, size_t n, uint32_t ip, uint16_t port) override { return s_->send_to(d, n, ip, port); }
    ReceiveResult receive(uint8_t* buf, size_t cap) override {
      ReceiveResult r = s_->receive(buf, cap);
      if (r.status == ReceiveStatus::datagram && r.length >= kHeaderBytes && buf[32] == f_->lose_type.load() &&
          f_->lost.load() < f_->lose.load()) {
        ++f_->lost;
        return {ReceiveStatus::timeout};
      }
      return r;
    }

   private:
    std::unique_ptr<DatagramSocket> s_;
    LosingFactory* f_;
  };
};


// The order of identifiers that settles crossed handshakes: as 256-bit numbers, word 0 the most
// significant (NodeId's own order).
bool below(const NodeId& a, const NodeId& b) {
  return std::lexicographical_compare(a.w.begin(), a.w.end(), b.w.begin(), b.w.end());
}

// A second user whose identifier compares with Alice's one way with word 0 first and the other way
// with word 7 first, so that a node using the wrong order fails the crossed-handshake tests.
std::u16string partner_of_alice() {
  const NodeId alice = test::id_of(test::key_pair_for(u"Alice"));
  for (int i = 0;; ++i) {
    std::u16string name = u"Bob";
    if (i) name += char16_t(u'0' + i % 10), name += char16_t(u'a' + i / 10);
    const NodeId id = test::id_of(test::key_pair_for(name));
    const bool word7_first =
        std::lexicographical_compare(alice.w.rbegin(), alice.w.rend(), id.w.rbegin(), id.w.rend());
    if (below(alice, id) != word7_first) return name;
  }
}


class SessionTest : public ::testing::Test {
 protected:
  test::LogCapture log;
  test::MessageRecorder messages;
  void SetUp() override { set_ui_messages(&messages); }
  void TearDown() override { set_ui_messages(nullptr); }
};

TEST_F(SessionTest, NodesThatNeverMetEstablishASessionAndExchangeMessages) {
  TestNode alice(u"Alice"), bob(u"Bob");
  ASSERT_TRUE(alice.node.receiving());
  const std::string a_at = alice.address().endpoint_text(), b_at = bob.address().endpoint_text();

  // The first secured send probes; the message is not delivered.
  EXPECT_EQ(send(alice, bob), 0u);
  ASSERT_TRUE(log.wait_for("Network: Send Session request to " + b_at));
  ASSERT_TRUE(log.wait_for("Network: Successful Session request from " + a_at + ", user name: Alice, fingerprint " +
                           alice.id.text()));
  ASSERT_TRUE(log.wait_for("Network: Successful Session response from " + b_at + ", user name: Bob, fingerprint " +
                           bob.id.text()));
  EXPECT_EQ(alice.flags_for(bob), PEER_SESSION);
  EXPECT_EQ(bob.flags_for(alice), PEER_SESSION);
  EXPECT_EQ(bob.transfer.size(), 0u);
  EXPECT_EQ(alice.node.status(bob.id), 1);
  EXPECT_EQ(alice.node.name(bob.address()), u"Bob");
  EXPECT_EQ(bob.node.name(alice.address()), u"Alice");
  ASSERT_TRUE(handlers_done(alice, bob));

  // Every inner type reaches its receiver; the router passes the sender's address.
  EXPECT_EQ(send(alice, bob, MSG_TRANSFER), kHeaderBytes + 16 + 4 + kBody.size());
  EXPECT_GT(send(alice, bob, MSG_TABLE, {1, 2, 3}), 0u);
  EXPECT_GT(send(alice, bob, 7), 0u);  // unknown inner type: counted, ignored
  EXPECT_GT(send(bob, alice, MSG_TABLE, {4}), 0u);
  ASSERT_TRUE(test::wait_until([&] { return bob.node.counters(alice.address()).secured_received == 3; }));
  ASSERT_TRUE(test::wait_until([&] { return alice.table.size() == 1; }));
  ASSERT_EQ(bob.transfer.size(), 1u);
  EXPECT_EQ(bob.transfer.got()[0].body, kBody);
  EXPECT_EQ(bob.transfer.got()[0].from, alice.address());
  ASSERT_EQ(bob.table.size(), 1u);
  EXPECT_EQ(bob.table.got()[0].body, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(alice.table.got()[0].body, std::vector<uint8_t>{4});
  // Each is reported to the table as heard and verified (after it is counted, so wait for it).
  EXPECT_TRUE(test::wait_until([&] { return bob.heard.verified_count(alice.id) >= 3; }));

  // The first secured datagram from the peer frees the finished handshake on both sides.
  EXPECT_FALSE(alice.node.snapshot(bob.id)->has_handshake);
  EXPECT_FALSE(bob.node.snapshot(alice.id)->has_handshake);

  // A message body of 8136 bytes is the largest.
  std::vector<uint8_t> big(kMaxSecuredBody, 0x5A);
  EXPECT_EQ(send(alice, bob, MSG_TRANSFER, big), kMaxDatagram);
  big.push_back(0);
  EXPECT_EQ(send(alice, bob, MSG_TRANSFER, big), 0u);
  ASSERT_TRUE(test::wait_until([&] { return bob.transfer.size() == 2; }));
  EXPECT_EQ(bob.transfer.got()[1].body.size(), kMaxSecuredBody);
}

// A password prompt that waits for the test: keeps the request handler thread running.
class GatedCredentials : public test::KeyCredentials {
 public:
  using KeyCredentials::KeyCredentials;
  size_t password(uint8_t* out, size_t capacity) override {
    std::unique_lock g(m_);
    ++asked_;
    cv_.notify_all();
    cv_.wait(g, [&] { return open_; });
    return KeyCredentials::password(out, capacity);
  }
  void set_open(bool open) {
    std::lock_guard g(m_);
    open_ = open;
    cv_.notify_all();
  }
  bool wait_asked(int n) {
    std::unique_lock g(m_);
    return cv_.wait_for(g, 20s, [&] { return asked_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = true;
  int asked_ = 0;
};

// Bob's node against an initiator built from the session agreement alone over a raw socket: the
// fragments on the wire, fragments ignored while the handler runs, the stored response for a
// repeated request, and a secured datagram sealed by hand.
TEST_F(SessionTest, NodeAnswersAHandBuiltInitiator) {
  const KeyPair& carol_key = test::key_pair_for(u"Carol");
  const NodeId carol = test::id_of(carol_key);
  const KeyPair& bob_key = test::key_pair_for(u"Bob");
  GatedCredentials gate(bob_key);
  UdpNode bob;
  Collector transfer;
  bob.set_receiver(MSG_TRANSFER, &transfer);
  NodeOptions o;
  o.self = {test::id_of(bob_key), kLoopback, 0};
  o.credentials = &gate;
  bob.open(o);
  ASSERT_TRUE(bob.receiving());
  const uint16_t port = bob.local_port();
  const PeerAddress carol_at{carol, kLoopback, 0};

  SessionInitiator initiator;
  std::vector<uint8_t> request(kSessionRequestBytes);
  ASSERT_EQ(initiator.build_request(request.data(), request.size(), carol_key,
                                    reinterpret_cast<const uint8_t*>(test::kTestPassword),
                                    sizeof test::kTestPassword - 1),
            kSessionRequestBytes);
  test::RawPeer raw;
  const auto send_request = [&](const std::vector<unsigned>& indexes) {
    for (unsigned i : indexes) {
      const size_t off = i * kFragmentBytes, n = std::min(kFragmentBytes, request.size() - off);
      raw.send(test::RawPeer::packet(carol, SESSION_REQUEST, 14, uint8_t(i), false,
                                     std::vector<uint8_t>(request.begin() + off, request.begin() + off + n)),
               port);
    }
  };
  std::vector<unsigned> all(14);
  std::iota(all.rbegin(), all.rend(), 0u);  // last fragment first

  gate.set_open(false);
  send_request(all);
  ASSERT_TRUE(gate.wait_asked(2));  // once at opening, once by the request handler
  // While the handler runs, more request or response fragments are ignored and not counted.
  send_request({0, 1, 2});
  raw.send(test::RawPeer::packet(carol, SESSION_RESPONSE, 11, 0, false, std::vector<uint8_t>(348, 1)), port);
  raw.send(test::RawPeer::packet(carol, PROBE), port);
  ASSERT_TRUE(raw.receive());  // the probe reply: everything before it has been handled
  auto s = bob.snapshot(carol);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->handler_running);
  EXPECT_EQ(s->counters.control_received, 15u);
  gate.set_open(true);

  // The response: 11 fragments, the last of 104 bytes, which the initiator accepts.
  const auto take_response = [&] {
    ReassemblyBuffer rb;
    bool complete = false;
    for (int i = 0; i < 11; ++i) {
      auto d = raw.receive(20s);
      if (!d || d->size() < kHeaderBytes) return std::vector<uint8_t>{};
      const PacketHeader h = read_header(d->data());
      EXPECT_EQ(h.type, SESSION_RESPONSE);
      EXPECT_EQ(h.count, 11);
      if (h.index == 10) {
        EXPECT_EQ(d->size(), kHeaderBytes + 104);
      }
      complete = rb.add(h.count, h.index, d->data() + kHeaderBytes, d->size() - kHeaderBytes);
    }
    return complete ? std::vector<uint8_t>(rb.data.begin(), rb.data.begin() + rb.total) : std::vector<uint8_t>{};
  };
  const auto response = take_response();
  ASSERT_EQ(response.size(), kSessionResponseBytes);
  ASSERT_TRUE(log.wait_for("Network: Successful Session request from 127.0.0.1:" + std::to_string(raw.port()) +
                           ", user name: Carol, fingerprint " + carol.text()));
  SessionInitiator copy;
  copy.copy_from(initiator);
  ASSERT_TRUE(copy.accept_response(response.data(), response.size()));
  EXPECT_EQ(copy.peer_fingerprint(), bob.own_id().w);

  // The same request again: the stored response, byte for byte, without a new key agreement.
  send_request(all);
  EXPECT_EQ(take_response(), response);
  ASSERT_TRUE(log.wait_for("Network: Same Session request from 127.0.0.1:" + std::to_string(raw.port())));
  EXPECT_EQ(log.count_prefix("Network: Successful Session request"), 1u);

  // A secured datagram sealed with the agreed keys reaches the receiver of its inner type.
  SessionKeys keys;
  ASSERT_TRUE(copy.export_keys(keys));
  std::vector<uint8_t> plain = {2, 0, 0, 0, 'o', 'k'};  // MSG_TRANSFER, then the body
  std::vector<uint8_t> sealed(plain.size() + 16);
  ASSERT_EQ(keys.send.seal(sealed.data(), sealed.size(), plain.data(), plain.size()), sealed.size());
  raw.send(test::RawPeer::packet(carol, SECURED, 0, 0, false, sealed), port);
  ASSERT_TRUE(test::wait_until([&] { return transfer.size() == 1; }));
  EXPECT_EQ(transfer.got()[0].body, (std::vector<uint8_t>{'o', 'k'}));
  EXPECT_EQ(transfer.got()[0].from.id, carol);
  // Replayed, it is dropped.
  raw.send(test::RawPeer::packet(carol, SECURED, 0, 0, false, sealed), port);
  ASSERT_TRUE(test::wait_until([&] { return bob.counters(carol_at).dropped == 1; }));
  EXPECT_EQ(transfer.size(), 1u);
  bob.close();
}

// Bob's handler for Carol's complete request waits for the password; meanwhile Bob starts his own
// handshake with Carol and her probe reply arrives. The message the handler was started for must
// survive: the handler ends with a session, or, when Bob's identifier is the smaller one, drops the
// crossed request in favour of his own; never with a refused request.
TEST_F(SessionTest, ProbeReplyLeavesTheRequestOfARunningHandlerAlone) {
  const KeyPair& carol_key = test::key_pair_for(u"Carol");
  const NodeId carol = test::id_of(carol_key);
  const KeyPair& bob_key = test::key_pair_for(u"Bob");
  GatedCredentials gate(bob_key);
  UdpNode bob;
  NodeOptions o;
  o.self = {test::id_of(bob_key), kLoopback, 0};
  o.credentials = &gate;
  bob.open(o);
  ASSERT_TRUE(bob.receiving());
  test::RawPeer raw;
  const std::string carol_at_text = "127.0.0.1:" + std::to_string(raw.port());

  SessionInitiator initiator;
  std::vector<uint8_t> request(kSessionRequestBytes);
  ASSERT_EQ(initiator.build_request(request.data(), request.size(), carol_key,
                                    reinterpret_cast<const uint8_t*>(test::kTestPassword),
                                    sizeof test::kTestPassword - 1),
            kSessionRequestBytes);
  gate.set_open(false);
  for (unsigned i = 0; i < 14; ++i) {
    const size_t off = i * kFragmentBytes, n = std::min(kFragmentBytes, request.size() - off);
    raw.send(test::RawPeer::packet(carol, SESSION_REQUEST, 14, uint8_t(i), false,
                                   std::vector<uint8_t>(request.begin() + off, request.begin() + off + n)),
             bob.local_port());
  }
  ASSERT_TRUE(gate.wait_asked(2));  // the handler runs

  PeerAddress carol_at{carol, kLoopback, raw.port()};
  const std::vector<uint8_t> body = {1, 2, 3};
  EXPECT_EQ(bob.send_secured(carol_at, MSG_TABLE, body.data(), body.size()), 0u);
  auto probe = raw.receive();
  ASSERT_TRUE(probe);
  EXPECT_EQ(read_header(probe->data()).type, PROBE);
  raw.send(test::RawPeer::packet(carol, PROBE_REPLY), bob.local_port());
  ASSERT_TRUE(log.wait_for("Network: Send Session request to " + carol_at_text));
  gate.set_open(true);

  const std::string done = below(bob.own_id(), carol)
                               ? "Network: Crossed Session request from " + carol_at_text + ", own request pending"
                               : "Network: Successful Session request from " + carol_at_text;
  ASSERT_TRUE(log.wait_for(done));
  ASSERT_TRUE(test::wait_until([&] { return !bob.snapshot(carol)->handler_running; }));
  EXPECT_EQ(log.count_prefix("Network: Wrong Session request"), 0u);
  bob.close();
}

TEST_F(SessionTest, LostResponseIsRepairedFromTheStoredResponse) {
  LosingFactory losing;
  losing.lose = 11;  // the whole first response
  TestNode alice(u"Alice", &losing), bob(u"Bob");
  ASSERT_TRUE(establish(alice, bob));
  EXPECT_EQ(losing.lost.load(), 11);
  const std::string a_at = alice.address().endpoint_text();
  // Alice repeats her request once its retry timer has run out (more than once if Bob was still
  // computing the first answer); Bob answers a repeat from the stored response.
  EXPECT_GE(log.count_prefix("Network: Again send Session request to " + bob.address().endpoint_text()), 1u);
  EXPECT_GE(log.count_prefix("Network: Same Session request from " + a_at), 1u);
  EXPECT_EQ(log.count_prefix("Network: Successful Session request from " + a_at), 1u);
  EXPECT_EQ(log.count_prefix("Network: Successful Session response from"), 1u);
  send(alice, bob);
  ASSERT_TRUE(test::wait_until([&] { return bob.transfer.size() == 1; }));
}

// A secured message passes from `a` to `b` and one from `b` to `a`, each sent once.
void expect_messages_pass_both_ways(TestNode& a, TestNode& b) {
  const size_t at_a = a.transfer.size(), at_b = b.transfer.size();
  EXPECT_GT(send(a, b), 0u);
  EXPECT_GT(send(b, a), 0u);
  EXPECT_TRUE(test::wait_until([&] { return b.transfer.size() > at_b; })) << "nothing passed to the second node";
  EXPECT_TRUE(test::wait_until([&] { return a.transfer.size() > at_a; })) << "nothing passed to the first node";
}

// Both nodes start a handshake at the same moment, so that their requests cross. Each would answer
// the other's and keep keys that the other does not hold; the session must instead end on the keys
// of one exchange, that of the smaller node's request, without waiting for the silence counter.
TEST_F(SessionTest, CrossedHandshakesAgreeOnTheSmallerNodesRequest) {
  int crossed = 0;
  for (int round = 0; round < 3 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TestNode alice(u"Alice"), bob(partner_of_alice());
    const std::string a_at = alice.address().endpoint_text(), b_at = bob.address().endpoint_text();
    const size_t sent_by_a = log.count_prefix("Network: Send Session request to " + b_at);
    const size_t sent_by_b = log.count_prefix("Network: Send Session request to " + a_at);

    // Rounds of one send each way, both released together; a node stops once it holds a session,
    // so that no silence counter comes near its limit.
    const bool up = test::wait_until(
        [&] {
          if (has_session(alice, bob) && has_session(bob, alice)) return true;
          std::latch go(1);
          const auto one = [&](TestNode& x, const TestNode& y) {
            go.wait();
            if (!has_session(x, y)) send(x, y, 99);
          };
          std::thread ta(one, std::ref(alice), std::cref(bob)), tb(one, std::ref(bob), std::cref(alice));
          go.count_down();
          ta.join();
          tb.join();
          std::this_thread::sleep_for(50ms);
          return false;
        },
        30s);
    ASSERT_TRUE(up);
    expect_messages_pass_both_ways(alice, bob);

    // Both nodes sent a request before either held a session: the requests crossed (a node that
    // completes the other's request before its own probe is answered sends none).
    if (log.count_prefix("Network: Send Session request to " + b_at) == sent_by_a ||
        log.count_prefix("Network: Send Session request to " + a_at) == sent_by_b)
      continue;
    ++crossed;
    // The smaller node dropped the larger one's request; the larger one answered the smaller's.
    const bool alice_smaller = below(alice.id, bob.id);
    const std::string larger_at = alice_smaller ? b_at : a_at, smaller_at = alice_smaller ? a_at : b_at;
    EXPECT_GE(log.count_prefix("Network: Crossed Session request from " + larger_at + ", own request pending"), 1u);
    EXPECT_EQ(log.count_prefix("Network: Crossed Session request from " + smaller_at), 0u);
    EXPECT_GE(log.count_prefix("Network: Successful Session request from " + smaller_at), 1u);
    EXPECT_EQ(log.count_prefix("Network: Successful Session request from " + larger_at), 0u);
    EXPECT_EQ(log.count_prefix("Network: Wrong Session"), 0u);
  }
  EXPECT_GE(crossed, 1) << "the requests never crossed";
}

// The smaller node's request is lost and the smaller node sends nothing more; the larger node's
// requests, which the smaller one does not complete while its own is pending, make it repeat its
// own once its retry timer has run out, so the larger node is not kept waiting.
TEST_F(SessionTest, PeerRequestRepeatsALostRequestOfTheSmallerNode) {
  LosingFactory sockets_a, sockets_b;
  sockets_a.lose_type = SESSION_REQUEST;
  sockets_b.lose_type = SESSION_REQUEST;
  TestNode alice(u"Alice", &sockets_a), bob(partner_of_alice(), &sockets_b);
  const bool alice_smaller = below(alice.id, bob.id);
  TestNode& small = alice_smaller ? alice : bob;
  TestNode& large = alice_smaller ? bob : alice;
  LosingFactory& large_sockets = alice_smaller ? sockets_b : sockets_a;
  large_sockets.lose = 14;  // the smaller node's whole first request
  const std::string large_at = large.address().endpoint_text();

  EXPECT_EQ(send(small, large), 0u);  // probes; the answer makes it send its request, which is lost
  ASSERT_TRUE(log.wait_for("Network: Send Session request to " + large_at));
  ASSERT_TRUE(test::wait_until([&] { return large_sockets.lost.load() == 14; }));

  ASSERT_TRUE(test::wait_until(
      [&] {
        if (has_session(small, large) && has_session(large, small)) return true;
        if (!has_session(large, small)) send(large, small, 99);
        std::this_thread::sleep_for(50ms);
        return false;
      },
      30s));
  expect_messages_pass_both_ways(small, large);
  EXPECT_GE(log.count_prefix("Network: Crossed Session request from " + large_at + ", own request pending"), 1u);
  EXPECT_GE(log.count_prefix("Network: Again send Session request to " + large_at), 1u);
}

TEST_F(SessionTest, ForgedIdentifierIsRefusedBothWays) {
  // Mallory holds Carol's key but sends under another identifier.
  TestNode alice(u"Alice"), bob(u"Bob"), mallory(u"Carol", nullptr, test::make_id(77));
  const std::string m_at = mallory.address().endpoint_text();

  // Mallory asks Bob: Bob refuses the request and keeps no state.
  send(mallory, bob);
  ASSERT_TRUE(log.wait_for("Network: Wrong Session request from " + m_at));
  ASSERT_TRUE(test::wait_until([&] { return !bob.node.snapshot(mallory.id)->handler_running; }));
  auto s = bob.node.snapshot(mallory.id);
  EXPECT_EQ(s->flags, 0u);
  EXPECT_FALSE(s->has_handshake);
  EXPECT_FALSE(s->established);

  // Alice asks Mallory: Mallory's answer carries a fingerprint that is not its identifier.
  send(alice, mallory);
  ASSERT_TRUE(log.wait_for("Network: Wrong Session response from " + m_at));
  ASSERT_TRUE(test::wait_until([&] { return !alice.node.snapshot(mallory.id)->handler_running; }));
  s = alice.node.snapshot(mallory.id);
  EXPECT_EQ(s->flags, 0u);
  EXPECT_FALSE(s->has_handshake);
  EXPECT_EQ(alice.node.status(mallory.id), 0);
  EXPECT_EQ(log.count_prefix("Network: Successful Session response"), 0u);
}

// A peer's identifier is public. A stranger's one-byte "request" under it completes at once and is
// refused; it must leave the established session and its keys as they are.
TEST_F(SessionTest, ForgedRequestDoesNotEndAnEstablishedSession) {
  TestNode alice(u"Alice"), bob(u"Bob");
  ASSERT_TRUE(establish(alice, bob));
  test::RawPeer mallory;
  const std::string m_at = PeerAddress{{}, kLoopback, mallory.port()}.endpoint_text();
  for (int round = 0; round < 2; ++round) {
    const size_t wrong = log.count_prefix("Network: Wrong Session request from " + m_at);
    mallory.send(test::RawPeer::packet(alice.id, SESSION_REQUEST, 1, 0, false, {0x42}), bob.address().port);
    ASSERT_TRUE(log.wait_for("Network: Wrong Session request from " + m_at, wrong + 1));
    ASSERT_TRUE(handlers_done(alice, bob));
    EXPECT_EQ(bob.flags_for(alice) & ~kSilenceMask, PEER_SESSION);
    EXPECT_TRUE(bob.node.snapshot(alice.id)->established);
    EXPECT_EQ(bob.node.snapshot(alice.id)->address, alice.address());
    expect_messages_pass_both_ways(alice, bob);
  }
  EXPECT_EQ(log.count_prefix("Network: Successful Session request from " + m_at), 0u);
}

// Makes the datagrams that come from one port look as if they came from another: a peer behind a
// NAT whose mapping changed.
class PortShiftFactory : public SocketFactory {
 public:
  std::atomic<uint16_t> from{0}, to{0};
  std::unique_ptr<DatagramSocket> create() override {
    auto inner = posix_socket_factory().create();
    return inner ? std::make_unique<Shifting>(std::move(inner), this) : nullptr;
  }

 private:
  class Shifting : public DatagramSocket {
   public:
    Shifting(std::unique_ptr<DatagramSocket> s, PortShiftFactory* f) : s_(std::move(s)), f_(f) {}
    bool bind(uint16_t port) override { return s_->bind(port); }
    uint16_t local_port() const override { return s_->local_port(); }
    bool set_receive_timeout(unsigned ms) override { return s_->set_receive_timeout(ms); }
    size_t send_to(const uint8_t* d, size_t n, uint32_t ip, uint16_t port) override { return s_->send_to(d, n, ip, port); }
    ReceiveResult receive(uint8_t* buf, size_t cap) override {
      ReceiveResult r = s_->receive(buf, cap);
      if (r.status == ReceiveStatus::datagram && f_->from.load() && r.port == f_->from.load()) r.port = f_->to.load();
      return r;
    }

   private:
    std::unique_ptr<DatagramSocket> s_;
    PortShiftFactory* f_;
  };
};

// Datagrams under a live peer's identifier from elsewhere are answered but move nothing; a
// datagram that opens under the session's keys moves the peer (a NAT that changed its port).
TEST_F(SessionTest, OnlyAuthenticatedDatagramsMoveALivePeer) {
  PortShiftFactory shift;
  TestNode alice(u"Alice"), bob(u"Bob", &shift);
  ASSERT_TRUE(establish(alice, bob));
  test::RawPeer mallory;

  mallory.send(test::RawPeer::packet(alice.id, PROBE), bob.address().port);
  auto reply = mallory.receive();
  ASSERT_TRUE(reply.has_value()) << "a probe is still answered, to its source";
  EXPECT_EQ((*reply)[32], PROBE_REPLY);
  const uint32_t dropped = bob.node.counters(alice.address()).dropped;
  mallory.send(test::RawPeer::packet(alice.id, SECURED, 0, 0, false, std::vector<uint8_t>(40, 7)), bob.address().port);
  ASSERT_TRUE(test::wait_until([&] { return bob.node.counters(alice.address()).dropped > dropped; }));
  EXPECT_EQ(bob.node.snapshot(alice.id)->address, alice.address());
  expect_messages_pass_both_ways(alice, bob);
  EXPECT_TRUE(mallory.drain(100ms).empty()) << "Bob's traffic for Alice was diverted";

  // Alice's datagrams now arrive from another port: the first one that opens moves her there.
  test::RawPeer nat;
  shift.to = nat.port();
  shift.from = alice.address().port;
  const size_t at_b = bob.transfer.size();
  EXPECT_GT(send(alice, bob), 0u);
  ASSERT_TRUE(test::wait_until([&] { return bob.transfer.size() > at_b; }));
  EXPECT_EQ(bob.node.snapshot(alice.id)->address.port, nat.port());
  EXPECT_GT(send(bob, alice), 0u);
  auto moved = nat.receive();
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ((*moved)[32], SECURED);
}

TEST_F(SessionTest, SilenceCounterDropsTheSessionAfter200UnansweredSends) {
  TestNode alice(u"Alice"), bob(u"Bob");
  ASSERT_TRUE(establish(alice, bob));
  // An answer from the peer clears the count.
  for (int i = 0; i < 150; ++i) ASSERT_GT(send(alice, bob), 0u);
  EXPECT_EQ(alice.flags_for(bob), PEER_SESSION | 150);
  send(bob, alice, MSG_TABLE);
  ASSERT_TRUE(test::wait_until([&] { return alice.flags_for(bob) == PEER_SESSION; }));

  for (int i = 0; i < 199; ++i) ASSERT_GT(send(alice, bob), 0u);
  EXPECT_EQ(alice.flags_for(bob), PEER_SESSION | 199);
  EXPECT_GT(send(alice, bob), 0u);  // the 200th still goes out, then the session is dropped
  EXPECT_EQ(alice.flags_for(bob), 0u);
  EXPECT_FALSE(alice.node.snapshot(bob.id)->established);
  const uint32_t control_before = bob.node.counters(alice.address()).control_received;
  EXPECT_EQ(send(alice, bob), 0u);  // the next send probes
  EXPECT_EQ(alice.flags_for(bob) & (PEER_PROBED | PEER_SESSION), PEER_PROBED);
  // Bob may still be working through the 350 secured datagrams just sent. On a busy machine his
  // socket's queue (256 small datagrams with the default buffer) can overflow and lose that probe,
  // as any datagram may be lost: like every caller, repeat the send until the probe arrives.
  ASSERT_TRUE(test::wait_until(
      [&] {
        if (bob.node.counters(alice.address()).control_received > control_before) return true;
        send(alice, bob);
        std::this_thread::sleep_for(50ms);
        return false;
      },
      30s));
  // ... and a new session follows.
  ASSERT_TRUE(establish(alice, bob));
}

TEST_F(SessionTest, RekeyAllDropsEverySessionAndANewOneFollows) {
  TestNode alice(u"Alice"), bob(u"Bob");
  ASSERT_TRUE(establish(alice, bob));
  alice.node.rekey_all();
  EXPECT_EQ(alice.flags_for(bob), 0u);
  EXPECT_FALSE(alice.node.snapshot(bob.id)->established);
  EXPECT_EQ(alice.node.status(bob.id), 0);
  // Bob still holds his side; Alice's next sends probe and run a new handshake, which replaces it.
  ASSERT_TRUE(establish(alice, bob));
  EXPECT_EQ(log.count_prefix("Network: Successful Session request from " + alice.address().endpoint_text()), 2u);
  send(alice, bob);
  ASSERT_TRUE(test::wait_until([&] { return bob.transfer.size() == 1; }));
}

TEST_F(SessionTest, UserSearchByNamePrefix) {
  TestNode alice(u"Alice"), bob(u"Bob"), carol(u"Carol");
  ASSERT_TRUE(establish(alice, bob));
  ASSERT_TRUE(establish(bob, carol));
  const auto found_carol = [&] {
    for (auto& c : alice.events.calls())
      if (c.what == "peer_id_found" && c.id == carol.id) return true;
    return false;
  };

  // Alice does not know Carol: she asks Bob, who knows her by a prefix of her name.
  PeerAddress found;
  const auto car = test::utf16le(u"Car");
  EXPECT_FALSE(alice.node.search_user(car.data(), car.size(), found));
  ASSERT_TRUE(test::wait_until(found_carol));

  // Found locally: a prefix of Bob's name, and a longer name that begins with Bob's whole name.
  for (const std::u16string q : {u"Bo", u"Bobby"}) {
    const auto bytes = test::utf16le(q);
    found = {};
    EXPECT_TRUE(alice.node.search_user(bytes.data(), bytes.size(), found));
    EXPECT_EQ(found.id, bob.id);
  }

  // 446 bytes is the longest query; 447 is refused without sending anything.
  const uint32_t before = bob.node.counters(alice.address()).secured_received;
  std::vector<uint8_t> longest(446, 'z');
  EXPECT_FALSE(alice.node.search_user(longest.data(), longest.size(), found));
  ASSERT_TRUE(test::wait_until([&] { return bob.node.counters(alice.address()).secured_received == before + 1; }));
  longest.push_back('z');
  EXPECT_FALSE(alice.node.search_user(longest.data(), longest.size(), found));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(bob.node.counters(alice.address()).secured_received, before + 1);
}

}  // namespace
}  // namespace olm
