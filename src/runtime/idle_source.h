// How long the user has been idle, for the automatic away status. The desktop shell reads the
// desktop's idle time; tests set it.
#pragma once

#include <atomic>
#include <cstdint>

namespace olm {

class IdleSource {
 public:
  virtual ~IdleSource() = default;
  // Whole minutes since the last keyboard or mouse input.
  virtual uint32_t idle_minutes() = 0;
};

class ManualIdleSource final : public IdleSource {
 public:
  uint32_t idle_minutes() override { return minutes.load(); }
  std::atomic<uint32_t> minutes{0};
};

}  // namespace olm
