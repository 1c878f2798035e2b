/*
 * Builds the secret-holding state inside a locked memory region and tears it down. create warns
 * but carries on when the region cannot be locked. The destructor zeroes the held password under
 * its lock before destroying the state and releasing the region.
 */
#include "identity/secure_state.h"

#include <cstring>
#include <new>

#include "platform/ui_messages.h"

namespace olm {

std::unique_ptr<SecureArea> SecureArea::create() {
  std::unique_ptr<SecureArea> area(new (std::nothrow) SecureArea);
  if (!area || !area->region_.allocate(sizeof(SecureState))) return nullptr;
  if (!area->region_.locked())
    show_message("Warning", "Can't lock secure data memory", MessageIcon::warning);
  // Placement construction: the region owns the bytes, so the destructor must run ~SecureState
  // explicitly.
  area->state_ = new (area->region_.data()) SecureState;
  return area;
}

SecureArea::~SecureArea() {
  if (state_ != nullptr) {
    {
      std::lock_guard<std::mutex> guard(state_->password_lock);
      std::memset(state_->password.masked, 0, kHeldPasswordBytes);
      state_->password.length = 0;
    }
    state_->~SecureState();
    state_ = nullptr;
  }
  region_.release();  // zeroes every byte before unmapping
}

KeyPair copy_key(const SecureState& state) {
  // Shared for readers and exclusive in install_key, so a copy is never taken mid-write.
  std::shared_lock g(state.key_lock);
  return state.key;
}

void install_key(SecureState& state, const KeyPair& key) {
  std::unique_lock g(state.key_lock);
  state.key = key;
}

}  // namespace olm
