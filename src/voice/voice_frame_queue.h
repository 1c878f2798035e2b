// The receive queue of voice frames: 14 slots filled from slot 0 upward, and the playout flag.
// put() runs where call messages are handled, take() on the audio thread; the slots are guarded by
// the queue's lock, the flag is a single atomic word.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace olm {

class VoiceFrameQueue {
 public:
  static constexpr size_t kSlots = 14;
  static constexpr size_t kPlayoutIndex = 7;  // a frame stored at this slot or later starts playout
  static constexpr size_t kMaxFrame = 200;    // largest encoded frame

  struct Frame {
    std::array<uint8_t, kMaxFrame> bytes{};
    size_t len = 0;
  };

  // Stores a copy of one encoded frame (without the type word). Frames longer than kMaxFrame are
  // refused (false); a frame that finds all slots taken is dropped, and sets the flag.
  bool put(const uint8_t* frame, size_t len);
  // The oldest frame, or false when playout is off or the queue has run dry (which clears the flag).
  bool take(Frame& out);

  bool playout() const { return playout_.load(std::memory_order_acquire); }
  void clear_playout() { playout_.store(false, std::memory_order_release); }
  size_t size() const;
  // Empties the queue and clears the flag.
  void clear();

 private:
  mutable std::mutex lock_;
  std::array<Frame, kSlots> slots_;
  std::array<bool, kSlots> used_{};
  std::atomic<bool> playout_{false};
};

}  // namespace olm
