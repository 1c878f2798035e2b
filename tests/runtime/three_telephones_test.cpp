// One bootstrap telephone and two peers that know only its address, in one process over the
// in-memory network with real keys and handshakes: the peers find each other by name and by
// identifier, and a ping over the session comes back.
#include <gtest/gtest.h>

#include <algorithm>

#include "net/udp_node.h"
#include "runtime/telephone.h"
#include "support/memory_datagram_network.h"
#include "support/node_test_util.h"
#include "support/test_telephone.h"

namespace olm {
namespace {

using namespace std::chrono_literals;

// Searches again every two seconds, as a user would (a name is held only once its publication has
// found the nodes nearest it).
bool finds_by_name(Telephone& from, const std::u16string& name, const NodeId& want) {
  auto last = std::chrono::steady_clock::now() - 10s;
  return test::wait_until(
      [&] {
        if (std::chrono::steady_clock::now() - last >= 2s) {
          from.search_user(name);
          last = std::chrono::steady_clock::now();
        }
        const auto ids = from.search_results();
        return std::find(ids.begin(), ids.end(), want) != ids.end();
      },
      180s);
}

TEST(ThreeTelephones, PeersJoinedThroughABootstrapNodeFindAndPingEachOther) {
  test::TestFrontEnd ui;
  set_ui_messages(&ui);
  test::MemoryDatagramNetwork net;
  test::TestTelephone boot(u"Bootstrap Node", &net, {}, 100ms);
  test::TestTelephone one(u"Peer One", &net, {}, 100ms);
  test::TestTelephone two(u"Peer Two", &net, {}, 100ms);
  ASSERT_TRUE(boot.telephone->start());
  boot.telephone->bootstrap();
  for (auto* p : {&one, &two}) {
    ASSERT_TRUE(p->telephone->start());
    p->telephone->add_node(PeerAddress{{}, net.ip(), boot.address().port});
    p->telephone->bootstrap();
  }
  const NodeId id_one = one.address().id, id_two = two.address().id;

  // By name, both ways, then by identifier with the address the node table learned.
  EXPECT_TRUE(finds_by_name(*two.telephone, u"Peer One", id_one));
  EXPECT_TRUE(finds_by_name(*one.telephone, u"Peer Two", id_two));
  PeerAddress where;
  ASSERT_TRUE(test::wait_until([&] { return two.telephone->find_node(id_one, where); }, 60s));
  EXPECT_EQ(where.port, one.address().port);

  // A PING over a session: its PONG arrives.
  Telephone& t = *two.telephone;
  const uint8_t ping[4] = {1, 0, 0, 0};
  ASSERT_TRUE(test::wait_until(
      [&] {
        PeerAddress to = where;
        t.node().send_secured(to, MSG_TABLE, ping, sizeof ping);
        auto s = t.node().snapshot(id_one);
        return s && s->established;
      },
      60s));
  const uint32_t before = t.node().counters(where).secured_received;
  PeerAddress to = where;
  ASSERT_GT(t.node().send_secured(to, MSG_TABLE, ping, sizeof ping), 0u);
  EXPECT_TRUE(test::wait_until([&] { return t.node().counters(where).secured_received > before; }, 30s));

  for (auto* p : {&two, &one, &boot}) p->telephone->shutdown();
  set_ui_messages(nullptr);
}

}  // namespace
}  // namespace olm
