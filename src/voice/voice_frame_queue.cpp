/*
 * A fixed 14-slot receive queue with a playout flag. put() copies a frame into the lowest free
 * slot. take() pops slot 0 and shifts the rest down, so slot 0 is always the oldest frame.
 */
#include "voice/voice_frame_queue.h"

#include <algorithm>
#include <cstring>

namespace olm {

bool VoiceFrameQueue::put(const uint8_t* frame, size_t len) {
  if (len > kMaxFrame) return false;
  size_t i = 0;
  {
    std::lock_guard g(lock_);
    while (i < kSlots && used_[i]) ++i;
    if (i < kSlots) {
      if (len) std::memcpy(slots_[i].bytes.data(), frame, len);
      slots_[i].len = len;
      used_[i] = true;
    }
  }
  // This is set outside the lock; a dropped frame leaves i = 14, which also turns playout on.
  if (i >= kPlayoutIndex) playout_.store(true, std::memory_order_release);
  return i < kSlots;
}

bool VoiceFrameQueue::take(Frame& out) {
  if (!playout()) return false;
  std::lock_guard g(lock_);
  if (!used_[0]) {
    playout_.store(false, std::memory_order_release);
    return false;
  }
  out.len = slots_[0].len;
  std::memcpy(out.bytes.data(), slots_[0].bytes.data(), out.len);
  // Shifting down keeps frames in arrival order, and the last slot becomes free.
  std::move(slots_.begin() + 1, slots_.end(), slots_.begin());
  std::move(used_.begin() + 1, used_.end(), used_.begin());
  used_[kSlots - 1] = false;
  slots_[kSlots - 1].len = 0;
  return true;
}

size_t VoiceFrameQueue::size() const {
  std::lock_guard g(lock_);
  return size_t(std::count(used_.begin(), used_.end(), true));
}

void VoiceFrameQueue::clear() {
  std::lock_guard g(lock_);
  used_.fill(false);
  playout_.store(false, std::memory_order_release);
}

}  // namespace olm
