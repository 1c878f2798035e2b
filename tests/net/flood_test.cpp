// What a stranger on the internet can do to a node on 127.0.0.1: floods of forged identifiers,
// forged request fragments under a live peer's identifier, fragment floods that open handshake
// states, and probes from many ports. The node's tables stay within their bounds, its memory
// within a stated bound, and a genuine peer's session stays up and answered throughout.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "support/key_pairs.h"
#include "net/handshake_state.h"
#include "net/udp_node.h"
#include "support/node_test_util.h"

namespace olm {
namespace {

using namespace std::chrono_literals;
using test::kLoopback;
using test::RawPeer;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Resident memory of the process in bytes.
size_t resident_bytes() {
  std::ifstream f("/proc/self/statm");
  size_t pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * size_t(::sysconf(_SC_PAGESIZE));
}

class Counter : public SecuredReceiver {
 public:
  void on_secured(const PeerAddress&, const uint8_t*, size_t) override { ++count; }
  std::atomic<size_t> count{0};
};

struct Node {
  explicit Node(const std::u16string& user) : key(test::key_pair_for(user)), credentials(key) {
    id = test::id_of(key);
    NodeOptions o;
    o.self = {id, kLoopback, 0};
    o.events = &events;
    o.credentials = &credentials;
    o.tick = 10ms;
    node.set_receiver(MSG_TRANSFER, &received);
    node.open(o);
  }
  PeerAddress address() const { return {id, kLoopback, node.local_port()}; }
  bool holds_session_with(const Node& other) const {
    auto s = node.snapshot(other.id);
    return s && (s->flags & ~kSilenceMask) == PEER_SESSION && s->established;
  }

  const KeyPair& key;
  test::KeyCredentials credentials;
  NodeId id;
  test::EventsRecorder events;
  Counter received;
  UdpNode node;
};

size_t send(Node& from, const Node& to) {
  PeerAddress a = to.address();
  const uint8_t body[] = {1, 2, 3};
  return from.node.send_secured(a, MSG_TRANSFER, body, sizeof body);
}

// A message from `from` reaches `to`; repeated a few times, since a flood may fill the socket's
// receive queue and lose it.
bool answered(Node& from, Node& to) {
  const size_t before = to.received.count.load();
  return test::wait_until(
      [&] {
        if (to.received.count.load() > before) return true;
        send(from, to);
        std::this_thread::sleep_for(20ms);
        return false;
      },
      10s);
}

class FloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_messages(&messages);
    ASSERT_TRUE(alice.node.receiving() && bob.node.receiving());
    ASSERT_TRUE(test::wait_until(
        [&] {
          if (alice.holds_session_with(bob) && bob.holds_session_with(alice)) return true;
          send(alice, bob);
          std::this_thread::sleep_for(20ms);
          return false;
        },
        60s));
    ASSERT_TRUE(answered(alice, bob));
    ASSERT_TRUE(answered(bob, alice));
    for (auto& p : strangers) p = std::make_unique<RawPeer>();
  }
  void TearDown() override { set_ui_messages(nullptr); }

  // Sends `total` datagrams made by `make(i)` to Bob from the strangers' ports in turn, pausing
  // briefly every 64 so that the node is flooded but still reads most of them; every 1000, checks
  // that Alice's session at Bob is up and answered.
  void flood(size_t total, const std::function<std::vector<uint8_t>(size_t)>& make) {
    const uint16_t port = bob.node.local_port();
    for (size_t i = 0; i < total; ++i) {
      strangers[i % strangers.size()]->send(make(i), port);
      if (i % 64 == 63) std::this_thread::sleep_for(1ms);
      if (i % 1000 == 999) {
        EXPECT_TRUE(bob.holds_session_with(alice)) << "after " << i + 1 << " datagrams";
        EXPECT_TRUE(answered(alice, bob)) << "after " << i + 1 << " datagrams";
      }
    }
  }

  void expect_session_intact() {
    EXPECT_TRUE(bob.holds_session_with(alice));
    EXPECT_TRUE(alice.holds_session_with(bob));
    EXPECT_EQ(bob.node.snapshot(alice.id)->address, alice.address()) << "Alice's traffic was diverted";
    EXPECT_TRUE(answered(alice, bob));
    EXPECT_TRUE(answered(bob, alice));
  }

  test::MessageRecorder messages;
  test::LogCapture log;
  Node alice{u"Alice"}, bob{u"Bob"};
  std::array<std::unique_ptr<RawPeer>, 64> strangers;
  std::mt19937 rng{12345};
};

NodeId random_id(std::mt19937& rng) {
  NodeId id;
  for (auto& w : id.w) w = rng();
  return id;
}

std::vector<uint8_t> bytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// Every packet type under fresh random identifiers: the peer table stops at its bound (4096), the
// handshake table at its bound (256), and memory grows by less than the bound stated below.
TEST_F(FloodTest, ForgedIdentifiersStayWithinTheTablesAndTheMemoryBound) {
  const size_t rss_before = resident_bytes();
  flood(12000, [&](size_t i) {
    const uint8_t type = uint8_t(i % 7);
    const bool fragment = type == SESSION_REQUEST || type == SESSION_RESPONSE;
    const uint8_t count = fragment ? 23 : 0;
    return RawPeer::packet(random_id(rng), type, count, fragment ? uint8_t(rng() % 22) : 0, false,
                           fragment ? bytes(rng, kFragmentBytes) : bytes(rng, rng() % 64));
  });
  ASSERT_TRUE(answered(alice, bob));
  EXPECT_LE(bob.node.peer_count(), 4096u);
  // Most arrive (the socket queue loses some when the node is slowed down, as under sanitizers).
  EXPECT_GE(bob.node.peer_count(), 1000u) << "the flood did not reach the node";
  std::printf("peer table: %zu entries, %zu handshake states\n", bob.node.peer_count(), bob.node.handshake_count());
  EXPECT_LE(bob.node.handshake_count(), 256u);
  // Bound: every peer entry and every handshake state at once, and 16 MB for the rest (thread
  // stacks of the handlers, allocator slack). Sanitizers keep freed memory aside: not measured.
  const size_t bound = 4096 * sizeof(PeerEntry) + 256 * (sizeof(HandshakeState) + 64 * 1024) + (16u << 20);
  const size_t grown = resident_bytes() - std::min(resident_bytes(), rss_before);
  std::printf("resident memory grew by %zu KiB (bound %zu KiB)\n", grown >> 10, bound >> 10);
  if (!kSanitized) {
    EXPECT_LT(grown, bound);
  }
  expect_session_intact();
}

// Under Alice's identifier: request fragments of every shape (single-fragment requests that
// complete at once, partial 14-fragment requests, response fragments), probes and probe replies
// from 64 ports, and undecryptable secured datagrams. Bob answers probes but keeps Alice's session,
// keys and address.
TEST_F(FloodTest, ForgedTrafficUnderALivePeersIdentifierLeavesItsSessionAlone) {
  const size_t wrong_before = log.count_prefix("Network: Wrong Session request");
  flood(6000, [&](size_t i) {
    switch (i % 6) {
      case 0:
        return RawPeer::packet(alice.id, SESSION_REQUEST, 1, 0, false, bytes(rng, 1 + rng() % 348));
      case 1:
        return RawPeer::packet(alice.id, SESSION_REQUEST, 14, uint8_t(rng() % 14), false, bytes(rng, kFragmentBytes));
      case 2:
        return RawPeer::packet(alice.id, SESSION_RESPONSE, 11, uint8_t(rng() % 11), false, bytes(rng, kFragmentBytes));
      case 3:
        return RawPeer::packet(alice.id, PROBE);
      case 4:
        return RawPeer::packet(alice.id, PROBE_REPLY);
      default:
        return RawPeer::packet(alice.id, uint8_t(i % 12 == 5 ? SECURED : USER_SEARCH), 0, 0, false,
                               bytes(rng, 20 + rng() % 200));
    }
  });
  ASSERT_TRUE(test::wait_until([&] { return !bob.node.snapshot(alice.id)->handler_running; }));
  EXPECT_GT(log.count_prefix("Network: Wrong Session request"), wrong_before) << "no forged request was complete";
  EXPECT_EQ(log.count_prefix("Network: Successful Session request"), 1u);
  // Probes were answered, to their sources.
  size_t replies = 0;
  for (auto& s : strangers) replies += s->drain(20ms).size();
  EXPECT_GT(replies, 0u);
  expect_session_intact();
}

}  // namespace
}  // namespace olm
