/*
 * Checks that an EntropyCollector counts progress toward kSteps and keeps the last cursor
 * position. It also checks that each key, mouse and timer event stirs the random pool, by reading
 * all 256 pool words before and after the event.
 */
#include "identity/entropy_collector.h"

#include <gtest/gtest.h>

#include <cstring>

#include "crypto/random_pool.h"

namespace olm {
namespace {

// Snapshots the 256 pool words on either side of event and reports whether any word differs.
bool pool_changed_by(const std::function<void()>& event) {
  uint32_t before[256], after[256];
  pool_read_words(before);
  event();
  pool_read_words(after);
  return std::memcmp(before, after, sizeof before) != 0;
}

TEST(EntropyCollector, TimerAloneCompletesAfter800Ticks) {
  EntropyCollector c;
  for (int tick = 0; tick < EntropyCollector::kSteps - 1; ++tick) c.on_timer(ScreenPoint{tick, -tick});
  EXPECT_FALSE(c.done());
  EXPECT_EQ(c.progress(), EntropyCollector::kSteps - 1);
  c.on_timer(ScreenPoint{5, 6});
  EXPECT_TRUE(c.done());
  EXPECT_EQ(c.last_mouse().x, 5);
  EXPECT_EQ(c.last_mouse().y, 6);
  // Once done, a further event leaves progress at kSteps, so the count stops there rather than
  // going past it.
  c.on_key(1, 2);
  EXPECT_EQ(c.progress(), EntropyCollector::kSteps);
}

TEST(EntropyCollector, EveryEventStirsThePoolAndOnlyAFailedCursorReadDoesNotStep) {
  EntropyCollector c;
  EXPECT_TRUE(pool_changed_by([&] { c.on_key(0x41, 0x1E0001); }));
  EXPECT_TRUE(pool_changed_by([&] { c.on_mouse_move(0, 0x00200010, ScreenPoint{116, 232}); }));
  EXPECT_EQ(c.last_mouse().x, 116);
  // A timer with no cursor position still stirs the pool but does not step, so progress is 2 from
  // the key and the mouse move, and the last cursor stays at the mouse move's point.
  EXPECT_TRUE(pool_changed_by([&] { c.on_timer(std::nullopt); }));
  EXPECT_EQ(c.progress(), 2);
  EXPECT_EQ(c.last_mouse().y, 232);
}

}  // namespace
}  // namespace olm
