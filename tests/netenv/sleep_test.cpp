// The logind side: the sleep inhibitor lock and the resume watcher, against a logind stand-in on
// a private bus.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "netenv/resume_watcher.h"
#include "netenv/sleep_inhibitor.h"
#include "private_bus_fixture.h"

namespace olm {
namespace {

using namespace std::chrono_literals;
using test::PrivateBus;

#define SKIP_WITHOUT(bus) \
  if (!(bus).unavailable().empty()) GTEST_SKIP() << "private D-Bus bus not available: " << (bus).unavailable()

const std::string kInhibit = R"("call":"Inhibit","args":["sleep","OLM Telephone",)";
const std::string kBlock = R"(,"block"])";
const std::string kReleased = R"("call":"released")";

TEST(SleepInhibitor, HoldsOneSleepLockWhileOnAndReleasesItWhenTurnedOff) {
  PrivateBus bus;
  SKIP_WITHOUT(bus);
  SleepInhibitor inhibitor(bus.address());

  ASSERT_TRUE(inhibitor.apply(true));
  EXPECT_TRUE(inhibitor.held());
  ASSERT_TRUE(bus.wait_for_call({kInhibit, kBlock}));
  EXPECT_TRUE(inhibitor.apply(true));  // on again: the same lock
  EXPECT_EQ(bus.calls_with({R"("call":"Inhibit")"}).size(), 1u);
  // The lock outlives the call that took it (a descriptor closed with the reply would end it).
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(bus.calls_with({kReleased}).empty());

  EXPECT_TRUE(inhibitor.apply(false));
  EXPECT_FALSE(inhibitor.held());
  EXPECT_TRUE(bus.wait_for_call({kReleased, R"("what":"sleep","mode":"block")"}));
  EXPECT_TRUE(inhibitor.apply(false));

  ASSERT_TRUE(inhibitor.apply(true));  // and on once more: a new lock
  EXPECT_TRUE(bus.wait_for_call({R"("ret":"lock 2")"}));
}

TEST(SleepInhibitor, TheLockEndsWithTheObject) {
  PrivateBus bus;
  SKIP_WITHOUT(bus);
  {
    SleepInhibitor inhibitor(bus.address());
    ASSERT_TRUE(inhibitor.apply(true));
  }
  EXPECT_TRUE(bus.wait_for_call({kReleased}));
}

TEST(SleepInhibitor, WithoutLogindNothingIsHeld) {
  PrivateBus bus({.login1 = false});
  SKIP_WITHOUT(bus);
  SleepInhibitor inhibitor(bus.address());
  EXPECT_FALSE(inhibitor.apply(true));
  EXPECT_FALSE(inhibitor.held());
  EXPECT_TRUE(inhibitor.apply(false));
  EXPECT_FALSE(SleepInhibitor("unix:path=/nonexistent/olm-test-socket").apply(true));
}

// Counts resumes and lets the test wait for the next one.
struct Resumes {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;
  void add() {
    std::lock_guard<std::mutex> g(lock);
    ++count;
    changed.notify_all();
  }
  bool wait_for(int n) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, 10s, [&] { return count >= n; });
  }
  int now() {
    std::lock_guard<std::mutex> g(lock);
    return count;
  }
};

TEST(ResumeWatcher, CallsBackOnWakingUpOnly) {
  PrivateBus bus;
  SKIP_WITHOUT(bus);
  Resumes resumes;
  ResumeWatcher watcher([&] { resumes.add(); }, bus.address());
  ASSERT_TRUE(watcher.start());

  ASSERT_TRUE(bus.emit_prepare_for_sleep(true));
  ASSERT_TRUE(bus.emit_prepare_for_sleep(false));
  ASSERT_TRUE(resumes.wait_for(1));
  ASSERT_TRUE(bus.emit_prepare_for_sleep(true));
  ASSERT_TRUE(bus.emit_prepare_for_sleep(false));
  ASSERT_TRUE(resumes.wait_for(2));

  watcher.stop();
  ASSERT_TRUE(bus.emit_prepare_for_sleep(false));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(resumes.now(), 2);  // the going-to-sleep signals and signals after stop() call nothing
}

TEST(ResumeWatcher, DoesNotStartWithoutABus) {
  ResumeWatcher watcher([] {}, "unix:path=/nonexistent/olm-test-socket");
  EXPECT_FALSE(watcher.start());
}

}  // namespace
}  // namespace olm
