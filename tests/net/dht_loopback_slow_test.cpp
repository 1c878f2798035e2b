// Five nodes in one process on 127.0.0.1 with real key pairs and handshakes. Four of them start
// from a node cache file that names only the first; after bootstrap one node finds another by
// identifier and by name. The maintenance tick is driven by the test every 100 ms instead of every
// second, so the table's 10-second steps take one second here.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/key_pairs.h"
#include "net/bootstrap.h"
#include "net/node_cache.h"
#include "net/node_table.h"
#include "net/table_udp_link.h"
#include "net/udp_node.h"
#include "support/node_test_util.h"
#include "store/stored_lists.h"

namespace olm {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class NoDns : public DnsResolver {
 public:
  std::optional<uint32_t> resolve_a(std::string_view) override { return std::nullopt; }
};

struct Peer {
  explicit Peer(const std::u16string& user)
      : name(user),
        key(test::key_pair_for(user)),
        credentials(key),
        id(test::id_of(key)),
        cache(lists, dns),
        link(node, &cache),
        table(PeerAddress{id, test::kLoopback, 0}, user, link) {
    link.attach(table);
    NodeOptions o;
    o.self = {id, test::kLoopback, 0};
    o.events = &events;
    o.credentials = &credentials;
    o.tick = 10ms;
    node.open(o);
  }
  ~Peer() {
    node.close();
    link.detach();
  }
  PeerAddress address() const { return {id, test::kLoopback, node.local_port()}; }

  std::u16string name;
  const KeyPair& key;
  test::KeyCredentials credentials;
  NodeId id;
  test::EventsRecorder events;
  StoredLists lists;
  NoDns dns;
  NodeCache cache;
  UdpNode node;
  TableUdpLink link;
  NodeTable table;
};

TEST(DhtLoopback, FiveNodesJoinFromACacheFileAndFindEachOther) {
  const std::vector<std::u16string> users = {u"Anna Lind", u"Bruno Keller", u"Carla Ruiz", u"Dmitri Volkov",
                                             u"Emma Stone Wood"};
  const auto t0 = std::chrono::steady_clock::now();
  auto phase = [&](const char* what) {
    std::printf("%s after %.1f s\n", what, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  };
  std::vector<std::unique_ptr<Peer>> peers;
  for (const auto& u : users) peers.push_back(std::make_unique<Peer>(u));
  for (auto& p : peers) ASSERT_TRUE(p->node.receiving());
  phase("five nodes open");

  const fs::path dir = fs::temp_directory_path() / ("olm_dht_loopback_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "user.xml";
  {
    std::ofstream out(file);
    out << "<?xml version=\"1.0\"?>\n<users>\n\t<node ip=\"127.0.0.1\" port=\"" << peers[0]->node.local_port()
        << "\" id=\"" << peers[0]->id.text() << "\" time=\"24/01/01 00:00:00\" />\n</users>\n";
  }
  // The first node ticks only once the others have joined: a publication keeps the closest nodes
  // it chose first for as long as they confirm the pair, so it is made once the table has filled.
  std::atomic<bool> stop{false}, joined{false};
  std::thread ticker([&] {
    while (!stop) {
      for (size_t i = joined ? 0 : 1; i < peers.size(); ++i) peers[i]->table.tick();
      std::this_thread::sleep_for(100ms);
    }
  });

  // The others join one after the other (two nodes that start handshakes with each other at the
  // same moment can end up with different session keys until the silence counter drops them), and
  // each gets a NODES answer over a real session.
  for (size_t i = 1; i < peers.size(); ++i) {
    ASSERT_EQ(peers[i]->cache.load(file, &peers[i]->table), 1u);
    start_bootstrap(peers[i]->node, peers[i]->table);
    EXPECT_TRUE(test::wait_until([&] { return !peers[i]->table.lookup_status().bootstrap; }, 60s)) << i;
  }
  phase("all joiners had their NODES answer");
  joined = true;
  // Each comes to hold a session with the first node. (The first NODES answer of a late joiner
  // may come from an earlier joiner that reached it meanwhile, before its handshake with the first
  // node is through.)
  for (size_t i = 1; i < peers.size(); ++i) {
    EXPECT_TRUE(test::wait_until(
        [&] {
          auto s = peers[i]->node.snapshot(peers[0]->id);
          return s && s->established;
        },
        30s))
        << i;
  }

  // By identifier: the last node asks for the fourth until a lookup (or its buckets) gives the
  // address.
  Peer& seeker = *peers[4];
  Peer& sought = *peers[3];
  PeerAddress out;
  EXPECT_TRUE(test::wait_until([&] { return seeker.table.find_node(sought.id, out); }, 60s));
  EXPECT_EQ(out, sought.address());
  phase("found by identifier");

  // By name: the second node searches for the first's name; the published pair answers.
  Peer& searcher = *peers[1];
  Peer& published = *peers[0];
  searcher.table.search_name(published.name);
  const TableKey whole = text_key(published.name);
  const bool by_name = test::wait_until(
      [&] {
        for (const NameKeyRecord& r : searcher.table.search_records())
          if (r.key == whole && r.value == published.id) return true;
        return false;
      },
      180s);
  EXPECT_TRUE(by_name);
  if (!by_name) {
    auto who = [&](const NodeId& id) {
      for (size_t i = 0; i < peers.size(); ++i)
        if (peers[i]->id == id) return int(i);
      return -1;
    };
    for (const NameKeyRecord& r : searcher.table.search_records()) {
      std::printf("search state %s timer %d value %d closest", name_state_name(r.state), r.timer, who(r.value));
      for (int i = 0; i < r.closest_count; ++i) std::printf(" %d", who(r.closest[size_t(i)].id));
      std::printf("\n");
    }
    for (const NameKeyRecord& r : published.table.publication_records()) {
      std::printf("publication state %s timer %d closest", name_state_name(r.state), r.timer);
      for (int i = 0; i < r.closest_count; ++i) std::printf(" %d", who(r.closest[size_t(i)].id));
      std::printf("\n");
    }
    for (size_t i = 0; i < peers.size(); ++i) {
      std::printf("peer %zu: %zu nodes, sessions with", i, peers[i]->table.node_count());
      for (size_t j = 0; j < peers.size(); ++j) {
        auto snap = peers[i]->node.snapshot(peers[j]->id);
        if (snap && snap->established) std::printf(" %zu", j);
      }
      std::printf("\n");
    }
  }
  phase("found by name");
  EXPECT_TRUE(test::wait_until([&] { return searcher.table.find_node(published.id, out); }, 60s));
  EXPECT_EQ(out, published.address());

  // Heard nodes went into the node caches, and Save writes them.
  EXPECT_GE(seeker.cache.records().size(), 2u);
  EXPECT_TRUE(seeker.cache.save(dir / "saved.xml"));

  stop = true;
  ticker.join();
  peers.clear();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace olm
