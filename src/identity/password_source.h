// Whoever can hand out the key password: the password store of the running program, or a fixed
// password in tests and tools.
#pragma once

#include <cstddef>
#include <cstdint>

namespace olm {

// Room every password buffer must have.
constexpr size_t kPasswordBufferBytes = 128;

class PasswordSource {
 public:
  virtual ~PasswordSource() = default;
  // Copies the password into dst (kPasswordBufferBytes) and returns its length; 0 = none.
  // The caller wipes dst after use.
  virtual size_t password_get(uint8_t* dst) = 0;
};

}  // namespace olm
