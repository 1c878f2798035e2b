// One worker that runs a tick every period until it is stopped: the node's retry timer, the table's
// maintenance, the password-idle pass, the transfer tick. A stop is seen at once, not at the end of
// the period, and stop() returns only when the worker has ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace olm {

class PeriodicThread {
 public:
  PeriodicThread() = default;
  ~PeriodicThread() { stop(); }
  PeriodicThread(const PeriodicThread&) = delete;
  PeriodicThread& operator=(const PeriodicThread&) = delete;

  // Starts the worker: the first tick one period after the start, then one each period. False when
  // it already runs or the system gives no thread (then nothing runs).
  bool start(std::chrono::milliseconds period, std::function<void()> tick);
  // Asks the worker to end and waits for it. Idempotent; never call it from the tick itself.
  void stop();
  bool running() const { return worker_.joinable(); }

 private:
  void run(std::stop_token stop, std::chrono::milliseconds period);

  std::function<void()> tick_;
  std::mutex wait_lock_;  // only for the timed wait
  std::condition_variable_any wake_;
  std::jthread worker_;
};

}  // namespace olm
