// What the "Collecting random data" dialog does with the user's key presses, mouse moves and its
// 100 ms timer before a key is generated: each event stirs the time and the event's values into
// the random pool and steps the progress bar; at 800 steps the collection is complete.
#pragma once

#include <cstdint>
#include <optional>

namespace olm {

struct ScreenPoint {
  int32_t x = 0;
  int32_t y = 0;
};

class EntropyCollector {
 public:
  static constexpr int kSteps = 800;
  static constexpr int kTimerMilliseconds = 100;

  // A key press (system keys included): its two message values.
  void on_key(uint32_t param1, uint32_t param2);
  // A mouse move: its two message values and the position in screen coordinates.
  void on_mouse_move(uint32_t param1, uint32_t param2, ScreenPoint screen);
  // A timer tick with the cursor position, or nothing when it could not be read (no step then).
  void on_timer(std::optional<ScreenPoint> cursor);

  int progress() const { return progress_; }
  bool done() const { return progress_ >= kSteps; }
  ScreenPoint last_mouse() const { return last_mouse_; }

 private:
  static void mix_time();
  static void mix_pair(uint32_t a, uint32_t b);
  void step();

  int progress_ = 0;
  ScreenPoint last_mouse_;
};

}  // namespace olm
