/*
 * Checks the text helpers for the call window: the typing stars, the peer counter line and the
 * window title.
 */
#include "voice/call_status_text.h"

#include <gtest/gtest.h>

namespace olm {
namespace {

TEST(CallStatusText, TypingStarsGrowEachSecondAndVanish) {
  const std::pair<const char*, const char*> steps[] = {
      {"*", "**"}, {"**", "***"}, {"***", "****"}, {"****", ""}, {"", ""}, {"*****", ""}};
  // One to three stars gain a star, four or more vanish, and empty stays empty.
  for (auto [now, next] : steps) EXPECT_EQ(typing_indicator_after_tick(now), next) << now;
}

TEST(CallStatusText, CountersAndTitle) {
  EXPECT_EQ(peer_counters_text(1, 2, 3, 4, 5), "packets overhead: 1, secured: 2, dropped: 3, sent: 4, lost bytes: 5");
  EXPECT_EQ(call_window_title("Alice", "away"), "Alice - away");
}

}  // namespace
}  // namespace olm
