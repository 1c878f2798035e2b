// The process clock in milliseconds, injected wherever time is read, so tests and simulations run
// minutes of protocol in milliseconds. Only differences between readings matter.
#pragma once

#include <atomic>
#include <cstdint>

namespace olm {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t now_ms() = 0;
};

// The steady clock of the process.
Clock& steady_clock();

// A clock that moves only when told to; safe to read and move from any thread.
class ManualClock : public Clock {
 public:
  explicit ManualClock(uint64_t start_ms = 1'000'000) : ms_(start_ms) {}
  uint64_t now_ms() override { return ms_.load(); }
  void advance(uint64_t ms) { ms_.fetch_add(ms); }
  void set(uint64_t ms) { ms_.store(ms); }

 private:
  std::atomic<uint64_t> ms_;
};

}  // namespace olm
