/*
 * Supplies the process-wide Clock: one SteadyClock, made on first use, reading
 * std::chrono::steady_clock in whole milliseconds.
 */
#include "base/clock.h"

#include <chrono>

namespace olm {

namespace {

class SteadyClock final : public Clock {
 public:
  uint64_t now_ms() override {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
  }
};

}  // namespace

Clock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace olm
