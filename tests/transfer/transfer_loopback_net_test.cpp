// Two real nodes with real key pairs, each with a transfer engine plugged into its receiver
// registry: a file crosses the secured channel whole, over the kernel's loopback with the engines'
// own tick threads, and over the in-memory datagram network with loss, reordering and duplication.
#include <gtest/gtest.h>

#include "base/utf16_text.h"
#include "support/key_pairs.h"
#include "support/memory_datagram_network.h"
#include "net/udp_node.h"
#include "transfer_pair.h"

namespace olm {
namespace {

using namespace std::chrono_literals;

struct Peer {
  // Without a clock the engine ticks on its own thread; with one, the test ticks it.
  explicit Peer(const std::u16string& user, const std::filesystem::path& folder, SocketFactory* sockets = nullptr,
                Clock* clock = nullptr)
      : key(test::key_pair_for(user)), credentials(key), id(test::id_of(key)) {
    TransferOptions t;
    t.clock = clock;
    t.sender = &node;
    t.events = &events;
    t.lists = &lists;
    t.peer_name = [this](const PeerAddress& p) { return node.name(p); };
    engine = std::make_unique<TransferEngine>(t);
    events.engine = engine.get();
    events.rules = OfferRules{true, true, folder};
    node.set_receiver(MSG_TRANSFER, engine.get());
    NodeOptions o;
    o.self = {id, test::kLoopback, 0};
    o.credentials = &credentials;
    o.sockets = sockets;
    o.tick = 10ms;
    node.open(o);
    if (!clock) engine->start();
  }
  ~Peer() {
    // The shutdown order: detach, stop the engine (its files and tick), then the node.
    node.set_receiver(MSG_TRANSFER, nullptr);
    engine->stop();
    node.close();
  }
  PeerAddress address() const { return {id, test::kLoopback, node.local_port()}; }
  bool has_session_with(const Peer& other) const {
    auto s = node.snapshot(other.id);
    return s && s->established;
  }

  const KeyPair& key;
  test::KeyCredentials credentials;
  NodeId id;
  StoredLists lists;
  test::TransferRecorder events;
  UdpNode node;
  std::unique_ptr<TransferEngine> engine;
};

TEST(TransferLoopbackTest, AFileCrossesBetweenTwoRealNodes) {
  test::LogCapture log;
  test::TempFolder root;
  std::filesystem::create_directories(root / "in");
  const auto src = root / "photo.jpg";
  const auto bytes = test::random_bytes((1 << 20) + 123, 99);
  test::write_bytes(src, bytes);

  Peer alice(u"Alice", root / "unused"), bob(u"Bob", root / "in");
  ASSERT_TRUE(alice.node.receiving() && bob.node.receiving());
  // The first request only starts the session; its repeat 2.5 s later gets through.
  const auto id = alice.engine->send_file(bob.address(), src);
  ASSERT_TRUE(id);
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto s = alice.engine->snapshot(*id);
        return s && is_final(s->state);
      },
      60s));
  EXPECT_EQ(alice.engine->snapshot(*id)->state, TransferState::finished);
  ASSERT_TRUE(test::wait_until([&] { return bob.lists.download_count() == 1; }));
  EXPECT_EQ(test::read_bytes(root / "in" / "photo.jpg"), bytes);
  const auto d = bob.lists.download_at(0);
  EXPECT_EQ(d->user, u"Alice");
  EXPECT_EQ(d->sender.id, alice.id);
  EXPECT_EQ(d->path, utf8_to_utf16((root / "in" / "photo.jpg").string()));
}

TEST(TransferLoopbackTest, FilesCrossALossyReorderingDuplicatingNetworkBothWays) {
  test::LogCapture log;
  test::TempFolder root;
  test::MemoryDatagramNetwork network(test::kLoopback, 10);
  // The engines' clock runs fast (50 ms per real millisecond), so every repeat and resend comes
  // quickly while the nodes keep real time.
  ManualClock clock;
  Peer alice(u"Alice", root / "a", &network, &clock), bob(u"Bob", root / "b", &network, &clock);
  std::filesystem::create_directories(root / "a");
  std::filesystem::create_directories(root / "b");
  const auto a_bytes = test::random_bytes(1 << 20, 5), b_bytes = test::random_bytes((1 << 20) - 1, 6);
  test::write_bytes(root / "to-bob.bin", a_bytes);
  test::write_bytes(root / "to-alice.bin", b_bytes);
  const auto ia = alice.engine->send_file(bob.address(), root / "to-bob.bin");
  const auto ib = bob.engine->send_file(alice.address(), root / "to-alice.bin");
  ASSERT_TRUE(ia && ib);
  // The first requests only start the handshake, which runs on a clean network in real time; the
  // engines' clock keeps real pace meanwhile (their repeated requests start it again when two
  // crossing handshakes needed one more try), runs fast once it is done, and the repeated requests
  // meet the faults.
  ASSERT_TRUE(test::wait_until(
      [&] {
        clock.advance(2);
        alice.engine->tick();
        bob.engine->tick();
        return alice.has_session_with(bob) && bob.has_session_with(alice);
      },
      60s));
  network.set_faults(test::LinkFaults{0.2, 0.2, 0.2, 0ms});
  std::jthread ticker([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      clock.advance(50);
      alice.engine->tick();
      bob.engine->tick();
      std::this_thread::sleep_for(1ms);
    }
  });
  // Ended records go 30 clock seconds later, so the state is kept as last seen.
  std::optional<TransferState> sa, sb;
  const auto ended = [](Peer& p, TransferId id, std::optional<TransferState>& last) {
    if (auto s = p.engine->snapshot(id)) last = s->state;
    return last && is_final(*last);
  };
  ASSERT_TRUE(test::wait_until([&] { return ended(alice, *ia, sa) & ended(bob, *ib, sb); }, 120s));
  EXPECT_EQ(sa, TransferState::finished);
  EXPECT_EQ(sb, TransferState::finished);
  ASSERT_TRUE(test::wait_until([&] { return alice.lists.download_count() == 1 && bob.lists.download_count() == 1; }));
  EXPECT_EQ(test::read_bytes(root / "b" / "to-bob.bin"), a_bytes);
  EXPECT_EQ(test::read_bytes(root / "a" / "to-alice.bin"), b_bytes);
  EXPECT_GT(network.dropped(), 0u);
  ticker.request_stop();
}

}  // namespace
}  // namespace olm
