#include "voice/rate_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace olm {
namespace {

const auto& h = RateConverter::kFilter;

int16_t limit(int64_t y) { return int16_t(std::clamp<int64_t>(y, -32767, 32767)); }

// The converters by their definitions, written out plainly: down is the filter over the 96 kHz
// stream read at every sixth sample; up is the filter over the stream in which every input sample
// is preceded by five zeros, scaled by 6.
std::vector<int16_t> down_by_definition(const std::vector<int16_t>& x) {
  std::vector<int16_t> y;
  for (size_t n = 5; n < x.size(); n += 6) {
    int64_t sum = 0;
    for (size_t k = 0; k < 43; ++k)
      if (n >= k) sum += int64_t(h[k]) * x[n - k];
    y.push_back(limit(sum >> 15));
  }
  return y;
}

std::vector<int16_t> up_by_definition(const std::vector<int16_t>& x) {
  std::vector<int16_t> u(x.size() * 6, 0);
  for (size_t i = 0; i < x.size(); ++i) u[6 * i + 5] = x[i];
  std::vector<int16_t> y(u.size());
  for (size_t n = 0; n < u.size(); ++n) {
    int64_t sum = 0;
    for (size_t k = 0; k < 43; ++k)
      if (n >= k) sum += int64_t(h[k]) * u[n - k];
    y[n] = limit((6 * sum) >> 15);
  }
  return y;
}

std::vector<int16_t> run_down(RateConverter& c, const std::vector<int16_t>& x) {
  std::vector<int16_t> y(x.size() / 6);
  for (size_t f = 0; f < x.size() / 1920; ++f) c.down(x.data() + 1920 * f, y.data() + 320 * f);
  return y;
}

std::vector<int16_t> run_up(RateConverter& c, const std::vector<int16_t>& x) {
  std::vector<int16_t> y(x.size() * 6);
  for (size_t f = 0; f < x.size() / 320; ++f) c.up(x.data() + 320 * f, y.data() + 1920 * f);
  return y;
}

TEST(RateConverter, FilterIsSymmetricWithTheKnownSums) {
  int sum = 0;
  for (size_t k = 0; k < 43; ++k) {
    EXPECT_EQ(h[k], h[42 - k]);
    sum += h[k];
  }
  EXPECT_EQ(sum, 33212);
  const int phase_sums[6] = {5184, 5629, 5595, 5580, 5595, 5629};  // p = 0 ... 5
  for (int p = 0; p < 6; ++p) {
    int s = 0;
    for (int k = 0; p + 6 * k < 43; ++k) s += h[p + 6 * k];
    EXPECT_EQ(s, phase_sums[p]) << "phase " << p;
  }
}

TEST(RateConverter, ConstantInputSettlesAtTheFilterGain) {
  RateConverter c;
  const std::vector<int16_t> ones96(1920 * 2, 1000), ones16(320 * 2, 1000);
  const auto down = run_down(c, ones96);
  EXPECT_EQ(down.back(), 1013);
  EXPECT_EQ(down[8], 1013);  // settled once the 43 taps are full
  const auto up = run_up(c, ones16);
  // Outputs come in phase order 5, 4, 3, 2, 1, 0.
  const int16_t settle[6] = {1030, 1024, 1021, 1024, 1030, 949};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(up[up.size() - 6 + i], settle[i]) << "output " << i;
}

TEST(RateConverter, FullScaleIsLimitedNeverWrapped) {
  for (int16_t in : {int16_t(32767), int16_t(-32768)}) {
    RateConverter c;
    const auto down = run_down(c, std::vector<int16_t>(1920 * 2, in));
    EXPECT_EQ(down.back(), in > 0 ? 32767 : -32767);
    const auto up = run_up(c, std::vector<int16_t>(320 * 2, in));
    for (size_t i = up.size() - 6; i < up.size(); ++i) {
      EXPECT_LE(up[i], 32767);
      EXPECT_GE(up[i], -32767);
      EXPECT_EQ(up[i] > 0, in > 0);
    }
  }
  // An alternating full-scale square at the edge of the filter drives single outputs hardest.
  std::vector<int16_t> square(1920 * 3);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 3) % 2 ? 32767 : -32768;
  RateConverter c;
  EXPECT_EQ(run_down(c, square), down_by_definition(square));
}

TEST(RateConverter, MatchesTheDefinitionSampleForSample) {
  // A deterministic mix of tones and noise at high level, including clipping peaks.
  std::vector<int16_t> x96(1920 * 5), x16(320 * 5);
  uint32_t seed = 12345;
  auto noise = [&] {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 16) & 0x7FFF) - 16384;
  };
  for (size_t i = 0; i < x96.size(); ++i) x96[i] = limit(int64_t(noise()) * 2 + ((i / 40) % 2 ? 9000 : -9000));
  for (size_t i = 0; i < x16.size(); ++i) x16[i] = limit(int64_t(noise()) * 2);
  RateConverter c;
  EXPECT_EQ(run_down(c, x96), down_by_definition(x96));
  EXPECT_EQ(run_up(c, x16), up_by_definition(x16));
}

TEST(RateConverter, ResetStartsFromSilence) {
  RateConverter c;
  run_down(c, std::vector<int16_t>(1920, 20000));
  run_up(c, std::vector<int16_t>(320, 20000));
  c.reset();
  const auto down = run_down(c, std::vector<int16_t>(1920, 0));
  const auto up = run_up(c, std::vector<int16_t>(320, 0));
  EXPECT_TRUE(std::all_of(down.begin(), down.end(), [](int16_t v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(up.begin(), up.end(), [](int16_t v) { return v == 0; }));
}

}  // namespace
}  // namespace olm
