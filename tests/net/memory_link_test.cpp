// Two nodes over the in-memory network with loss, reordering and duplication in both directions:
// secured messages that arrive are whole, each at most once, whatever their order.
#include <gtest/gtest.h>

#include <set>

#include "support/memory_datagram_network.h"
#include "support/test_node.h"

namespace olm {
namespace {

using namespace std::chrono_literals;

TEST(MemoryLink, SessionFormsAndMessagesSurviveLossReorderingAndDuplicates) {
  test::MemoryDatagramNetwork net(test::kLoopback, 7);
  test::TestNode alice(u"Alice", &net), bob(u"Bob", &net);
  ASSERT_TRUE(test::establish(alice, bob));
  net.set_faults({.loss = 0.2, .duplicate = 0.1, .reorder = 0.2, .delay = 1ms});

  std::set<std::vector<uint8_t>> sent;
  for (uint8_t i = 0; i < 200; ++i) {
    const std::vector<uint8_t> body = {i, uint8_t(i ^ 0x5A), 7};
    sent.insert(body);
    test::send(alice, bob, MSG_TRANSFER, body);
  }
  ASSERT_TRUE(test::wait_until([&] { return net.dropped() > 0 && bob.transfer.size() > 100; }));
  std::this_thread::sleep_for(200ms);  // stragglers
  std::set<std::vector<uint8_t>> got;
  for (const auto& m : bob.transfer.got()) {
    if (m.body.size() == 1 && m.body[0] == 99) continue;  // the establishing messages
    EXPECT_TRUE(sent.count(m.body)) << "a message that was never sent";
    EXPECT_TRUE(got.insert(m.body).second) << "a message delivered twice";
  }
  EXPECT_GT(got.size(), 100u);  // about 80% pass
}

}  // namespace
}  // namespace olm
