#include "base/periodic_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace olm {
namespace {

using namespace std::chrono_literals;

TEST(PeriodicThread, TicksUntilStoppedAndStopsWithoutWaitingForThePeriod) {
  PeriodicThread t;
  std::atomic<int> ticks{0};
  ASSERT_TRUE(t.start(1ms, [&] { ++ticks; }));
  EXPECT_FALSE(t.start(1ms, [] {}));  // already running
  while (ticks < 3) std::this_thread::yield();
  t.stop();
  const int after = ticks;
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ticks, after);
  EXPECT_FALSE(t.running());

  // A period of an hour: stop returns at once, and no tick ran.
  std::atomic<int> slow{0};
  ASSERT_TRUE(t.start(std::chrono::hours(1), [&] { ++slow; }));
  t.stop();
  EXPECT_EQ(slow, 0);
  t.stop();  // idempotent
}

}  // namespace
}  // namespace olm
