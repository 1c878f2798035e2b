// The user's idle time from the X screen saver extension, on a display connection of its own (the
// refresh worker asks from its thread). Without an X display or the extension the user is never
// idle.
#pragma once

#include <mutex>

#include "runtime/idle_source.h"

namespace olm {

class X11IdleSource final : public IdleSource {
 public:
  X11IdleSource();
  ~X11IdleSource() override;
  X11IdleSource(const X11IdleSource&) = delete;
  X11IdleSource& operator=(const X11IdleSource&) = delete;

  uint32_t idle_minutes() override;
  bool available() const { return display_ != nullptr; }

 private:
  std::mutex lock_;  // one caller at a time on the connection
  void* display_ = nullptr;
  void* info_ = nullptr;
};

}  // namespace olm
