#include "voice/rate_converter.h"

namespace olm {

const std::array<int16_t, RateConverter::kTaps> RateConverter::kFilter = {
    -307, -137, -88,  22,   174,  328,  431,  431,  294,  21,   -341, -705, -953, -969, -660,
    8,    996,  2190, 3421, 4491, 5220, 5478, 5220, 4491, 3421, 2190, 996,  8,    -660, -969,
    -953, -705, -341, 21,   294,  431,  431,  328,  174,  22,   -88,  -137, -307};

namespace {

// Shift right arithmetically by 15, then limit to -32767 ... +32767.
int16_t scale_and_limit(int32_t sum) {
  int32_t y = sum >> 15;
  if (y > 32767) y = 32767;
  if (y < -32767) y = -32767;
  return int16_t(y);
}

}  // namespace

bool RateConverter::down_sample(int16_t x, int16_t& out) {
  down_history_[down_pos_] = x;
  down_pos_ = down_pos_ + 1 == kTaps ? 0 : down_pos_ + 1;
  if (++down_phase_ < kRatio) return false;
  down_phase_ = 0;
  // x[n - k] for k = 0 is the newest sample, just before the write position.
  int32_t sum = 0;
  size_t at = down_pos_;
  for (size_t k = 0; k < kTaps; ++k) {
    at = at == 0 ? kTaps - 1 : at - 1;
    sum += int32_t(kFilter[k]) * down_history_[at];
  }
  out = scale_and_limit(sum);
  return true;
}

void RateConverter::up_sample(int16_t x, int16_t out[kRatio]) {
  up_history_[up_pos_] = x;
  up_pos_ = (up_pos_ + 1) & 7;
  // s[0] is the oldest of the eight samples: the one at the write position now.
  int16_t s[8];
  for (size_t k = 0; k < 8; ++k) s[k] = up_history_[(up_pos_ + k) & 7];
  size_t o = 0;
  for (int p = 5; p >= 0; --p) {
    const size_t terms = p == 0 ? 8 : 7;
    int32_t sum = 0;
    for (size_t k = 0; k < terms; ++k) sum += int32_t(kFilter[size_t(p) + 6 * k]) * s[k];
    out[o++] = scale_and_limit(6 * sum);
  }
}

void RateConverter::down(const int16_t* in, int16_t* out) {
  size_t o = 0;
  for (size_t i = 0; i < kDeviceFrame; ++i) {
    int16_t y;
    if (down_sample(in[i], y)) out[o++] = y;
  }
}

void RateConverter::up(const int16_t* in, int16_t* out) {
  for (size_t i = 0; i < kCodecFrame; ++i) up_sample(in[i], out + kRatio * i);
}

}  // namespace olm
