// An auto-reset event: set() wakes one wait (or the next one); a wait that returns true consumes
// the signal. The sound devices signal it from the driver's thread for the thread that uses them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace olm {

class DeviceEvent {
 public:
  void set() {
    {
      std::lock_guard g(lock_);
      signalled_ = true;
    }
    wake_.notify_all();
  }
  void reset() {
    std::lock_guard g(lock_);
    signalled_ = false;
  }
  // True when the event was signalled within the time-out; the signal is consumed.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock g(lock_);
    if (!wake_.wait_for(g, timeout, [this] { return signalled_; })) return false;
    signalled_ = false;
    return true;
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool signalled_ = false;
};

}  // namespace olm
