// Hears logind's PrepareForSleep signal and calls back when the system has woken up again
// (PrepareForSleep(false)); the going-to-sleep half is ignored.
//
// Threads: start() connects and subscribes on the caller's thread, so a wake-up after start()
// returns true is never missed; the watcher then runs its own thread, which calls `on_resume`.
// The callback may block (mapping the port again takes seconds; wake-ups arriving meanwhile wait
// in the bus queue) but must not call stop(). stop() (or the destructor) waits for a running
// callback and otherwise ends the thread within about 200 ms; no callback runs after it returns.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace olm {

class ResumeWatcher {
 public:
  // `bus_address` empty: the system bus.
  explicit ResumeWatcher(std::function<void()> on_resume, std::string bus_address = {});
  ~ResumeWatcher();
  ResumeWatcher(const ResumeWatcher&) = delete;
  ResumeWatcher& operator=(const ResumeWatcher&) = delete;

  // False when the bus cannot be reached or the subscription fails (nothing runs then).
  bool start();
  void stop();

 private:
  std::function<void()> on_resume_;
  std::string bus_address_;
  std::jthread thread_;
};

}  // namespace olm
