// Two real nodes on 127.0.0.1 with real key pairs, each with a transfer engine plugged into its
// receiver registry and ticking on its own thread: a file crosses the secured channel whole.
#include <gtest/gtest.h>

#include "base/utf16_text.h"
#include "net/key_pairs.h"
#include "net/udp_node.h"
#include "transfer_pair.h"

namespace olm {
namespace {

using namespace std::chrono_literals;

struct Peer {
  explicit Peer(const std::u16string& user, const std::filesystem::path& folder)
      : key(test::key_pair_for(user)), credentials(key), id(test::id_of(key)) {
    TransferOptions t;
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
    node.open(o);
    engine->start();
  }
  ~Peer() {
    // The shutdown order: detach, stop the engine (its files and tick), then the node.
    node.set_receiver(MSG_TRANSFER, nullptr);
    engine->stop();
    node.close();
  }
  PeerAddress address() const { return {id, test::kLoopback, node.local_port()}; }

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

}  // namespace
}  // namespace olm
