// The part of the program's state that holds secrets: the password lock with the held password,
// the user's key pair and the signing lock. It lives in a block of its own locked into memory
// (never paged out, left out of core dumps), created at start-up and wiped when released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "identity/key_pair.h"
#include "platform/locked_memory.h"

namespace olm {

constexpr size_t kHeldPasswordBytes = 128;

// The held password, only ever masked: masked[i] = password[i] ^ mask[i]. Guarded by the
// password lock.
struct HeldPassword {
  uint8_t masked[kHeldPasswordBytes];
  uint8_t mask[kHeldPasswordBytes];
  uint32_t length;        // bytes held, 0 = nothing
  uint32_t minutes_left;  // idle passes before it is forgotten
};

struct SecureState {
  std::mutex password_lock;  // guards `password` only; held alone
  HeldPassword password{};
  // The user's key pair. Written only whole, through install_key, and read through copy_key, so a
  // handshake or a signing never sees half of an old and half of a new key.
  KeyPair key;
  mutable std::shared_mutex key_lock;  // guards `key`; held alone
  std::mutex signing_lock;  // serialises the writing of file signatures; held alone
};

// A copy of the key pair, taken under the key lock.
KeyPair copy_key(const SecureState& state);
// Replaces the key pair whole (a key file loaded, a password changed).
void install_key(SecureState& state, const KeyPair& key);

class SecureArea {
 public:
  // Allocates the locked block and builds the state in it. When the block cannot be locked,
  // shows "Can't lock secure data memory" ("Warning") and goes on with the unlocked block.
  // Empty only when no memory at all could be mapped.
  static std::unique_ptr<SecureArea> create();
  // Zeroes the held password, destroys the state and wipes and releases the block.
  ~SecureArea();
  SecureArea(const SecureArea&) = delete;
  SecureArea& operator=(const SecureArea&) = delete;

  SecureState& state() { return *state_; }
  bool locked() const { return region_.locked(); }

 private:
  SecureArea() = default;
  LockedRegion region_;
  SecureState* state_ = nullptr;
};

}  // namespace olm
