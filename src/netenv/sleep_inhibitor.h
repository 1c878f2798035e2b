// Keeps the computer from going to sleep while the option is on: a logind "sleep" inhibitor lock
// in block mode, held as the file descriptor logind hands out and released by closing it (turning
// the option off, destroying the object, or the program ending).
//
// apply() may be called from any one thread at a time (it is serialised); it opens its own bus
// connection for the request and blocks until logind answers.
#pragma once

#include <mutex>
#include <string>

namespace olm {

class SleepInhibitor {
 public:
  // `bus_address` empty: the system bus.
  explicit SleepInhibitor(std::string bus_address = {});
  ~SleepInhibitor();
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // On: takes the lock unless it is held already. Off: releases it. True when the lock is held
  // (on) or not held (off) afterwards; false when logind could not be asked or refused.
  bool apply(bool on);
  bool held() const;

 private:
  std::string bus_address_;
  mutable std::mutex lock_;
  int fd_ = -1;
};

}  // namespace olm
