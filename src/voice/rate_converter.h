// The fixed FIR converter between the 96 kHz sound devices and the 16 kHz codec. One converter per
// run of the audio thread; its histories start at zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace olm {

class RateConverter {
 public:
  static constexpr size_t kRatio = 6;
  static constexpr size_t kTaps = 43;
  static constexpr size_t kDeviceFrame = 1920;  // 20 ms at 96 kHz
  static constexpr size_t kCodecFrame = 320;    // 20 ms at 16 kHz

  // Q15 low-pass filter, symmetric.
  static const std::array<int16_t, kTaps> kFilter;

  // 1920 samples at 96 kHz -> 320 samples at 16 kHz.
  void down(const int16_t* in, int16_t* out);
  // 320 samples at 16 kHz -> 1920 samples at 96 kHz.
  void up(const int16_t* in, int16_t* out);

  // Per-sample forms of the above, for streams that do not come in whole frames. down_sample
  // returns true and sets `out` on every sixth input.
  bool down_sample(int16_t x, int16_t& out);
  void up_sample(int16_t x, int16_t out[kRatio]);

  void reset() { *this = RateConverter(); }

 private:
  std::array<int16_t, kTaps> down_history_{};
  size_t down_pos_ = 0;    // where the next input goes; the newest sample is just before it
  unsigned down_phase_ = 0;
  std::array<int16_t, 8> up_history_{};
  size_t up_pos_ = 0;      // where the next input goes; the oldest sample is here
};

}  // namespace olm
