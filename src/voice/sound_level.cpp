#include "voice/sound_level.h"

#include <cmath>

namespace olm {

uint32_t volume_value(unsigned position) {
  const uint16_t v = uint16_t(position);
  const uint32_t x = v >= 100 ? 0xFFFFu : uint32_t(v) * 65535u / 100u;
  return x | (x << 16);
}

uint32_t mic_level_value(unsigned position, uint32_t min, uint32_t max) {
  if (position > 100) position = 100;
  return min + (max - min) * position / 100u;
}

void apply_gain(int16_t* samples, size_t frames, unsigned channels, uint32_t gains) {
  if (gains == 0xFFFFFFFFu) return;
  for (unsigned c = 0; c < channels; ++c) {
    const int64_t g = c == 1 ? (gains >> 16) : (gains & 0xFFFF);
    if (g == 0xFFFF) continue;
    for (size_t i = 0; i < frames; ++i) {
      int16_t& s = samples[i * channels + c];
      s = int16_t(int64_t(s) * g / 65535);
    }
  }
}

void MicLevelMeter::feed(const int16_t* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const int32_t x = samples[i];
    // x*x reaches 2^30, s stays below 2^31: the difference fits in 32 bits. Computed in 64 bits
    // so the arithmetic shift of a negative difference is well defined everywhere.
    s_ = int32_t(s_ + ((int64_t(x) * x - s_) >> 4));
  }
}

unsigned MicLevelMeter::level() const {
  if (s_ <= 0) return 0;
  // In single precision, as the meter always was: a full-scale signal (s a few counts below 2^30)
  // rounds to 2^30 and shows 100.
  const float v = std::log2(float(s_)) * 100.0f / 30.0f;
  if (v <= 0) return 0;
  if (v >= 100) return 100;
  return unsigned(v);
}

}  // namespace olm
