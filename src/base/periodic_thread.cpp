/*
 * Runs a tick on one jthread. Between ticks it waits on a condition variable that also wakes when
 * a stop is requested.
 */
#include "base/periodic_thread.h"

#include <system_error>

namespace olm {

bool PeriodicThread::start(std::chrono::milliseconds period, std::function<void()> tick) {
  if (worker_.joinable() || !tick) return false;
  tick_ = std::move(tick);
  try {
    worker_ = std::jthread([this, period](std::stop_token stop) { run(stop, period); });
  } catch (const std::system_error&) {
    tick_ = nullptr;
    return false;
  }
  return true;
}

void PeriodicThread::stop() {
  if (!worker_.joinable()) return;
  worker_.request_stop();
  wake_.notify_all();
  worker_.join();
  worker_ = std::jthread();
  tick_ = nullptr;
}

void PeriodicThread::run(std::stop_token stop, std::chrono::milliseconds period) {
  for (;;) {
    {
      std::unique_lock g(wait_lock_);
      // The predicate is always false, so the wait ends only when the period passes or a stop is
      // requested; stop_requested tells the two apart.
      if (wake_.wait_for(g, stop, period, [] { return false; }) || stop.stop_requested()) return;
    }
    tick_();
  }
}

}  // namespace olm
