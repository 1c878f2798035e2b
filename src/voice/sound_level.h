// Speaker volume and microphone level: slider positions 0 to 100 turned into the values the sound
// devices apply as software gain on their streams.
#pragma once

#include <cstddef>
#include <cstdint>

namespace olm {

// The 32-bit volume value of a position: x = v * 65535 / 100 (0xFFFF at 100 or more) in the low
// 16 bits (left channel) and in the high 16 bits (right channel).
uint32_t volume_value(unsigned position);

// The level set on a capture gain control with bounds [min, max]: min + (max - min) * v / 100 in
// unsigned 32-bit arithmetic (positions above 100 count as 100).
uint32_t mic_level_value(unsigned position, uint32_t min, uint32_t max);

// Scales interleaved samples by gain / 65535 (65535: unchanged), per channel: channel 0 takes the
// low 16 bits of `gains`, channel 1 the high 16 bits.
void apply_gain(int16_t* samples, size_t frames, unsigned channels, uint32_t gains);

// The live microphone level of the audio settings page: the running power
// s += (x*x - s) >> 4 over every sample, and its display value 0 ... 100.
class MicLevelMeter {
 public:
  void feed(const int16_t* samples, size_t count);
  // 0 when s <= 0, else log2(s) * 100 / 30 truncated and limited to 0 ... 100.
  unsigned level() const;
  int32_t power() const { return s_; }

 private:
  int32_t s_ = 0;
};

}  // namespace olm
