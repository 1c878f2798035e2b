#include "voice/audio_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "voice_signals.h"

namespace olm {
namespace {

using test::babble;
using test::best_correlation;
using test::energy;
using test::sine;

// A tone through the real codec comes back with its energy and shape: the decoder's output,
// aligned for the codec's delay, correlates strongly with the input.
TEST(AudioProcessor, SpeexRoundTripKeepsAToneAndFramesHaveOneLength) {
  AudioProcessor enc, dec;
  const auto in = sine(16000, 440, 16000, 8000);
  std::vector<int16_t> out(in.size());
  std::set<size_t> lengths;
  for (size_t f = 0; f < in.size() / 320; ++f) {
    uint8_t bytes[AudioProcessor::kMaxEncoded];
    const size_t n = enc.encode(in.data() + 320 * f, bytes);
    ASSERT_GT(n, 0u);
    ASSERT_LE(n, AudioProcessor::kMaxEncoded);
    lengths.insert(n);
    dec.decode(bytes, n, out.data() + 320 * f);
  }
  EXPECT_EQ(lengths.size(), 1u) << "constant bit rate";
  // Skip the first quarter second while the codec settles.
  const std::vector<int16_t> a(in.begin() + 4000, in.end() - 800), b(out.begin() + 4000, out.end());
  size_t lag = 0;
  const double corr = best_correlation(a, b, 700, &lag);
  EXPECT_GT(corr, 0.9) << "lag " << lag;
  const double ratio = energy(b.data(), a.size()) / energy(a.data(), a.size());
  EXPECT_GT(ratio, 0.5);
  EXPECT_LT(ratio, 2.0);
}

TEST(AudioProcessor, MissingAndGarbledFramesAreConcealed) {
  AudioProcessor p;
  const auto in = sine(3200, 300, 16000, 8000);
  int16_t out[320];
  uint8_t bytes[AudioProcessor::kMaxEncoded];
  for (size_t f = 0; f < 10; ++f) p.decode(bytes, p.encode(in.data() + 320 * (f % 10), bytes), out);
  p.decode(nullptr, 0, out);  // lost
  EXPECT_GT(energy(out, 320), 0);
  uint8_t junk[200];
  for (size_t i = 0; i < sizeof junk; ++i) junk[i] = uint8_t(i * 37 + 11);
  for (size_t n : {size_t(1), size_t(7), size_t(200)}) p.decode(junk, n, out);  // must not crash
  p.decode(junk, 500, out);  // over-long: treated as lost
}

// Echo: the microphone hears the far-end signal after the playback delay, attenuated. After the
// canceller has converged the echo left in the cleaned signal is far below what the microphone
// picked up.
TEST(AudioProcessor, EchoCancellerRemovesADelayedAttenuatedEcho) {
  AudioProcessor p;
  const size_t seconds = 8, n = 16000 * seconds, path_delay = 1920 + 48;  // the device delay plus 3 ms
  const auto far = babble(n + path_delay, 16000, 7);
  std::vector<int16_t> mic(n, 0);
  for (size_t i = path_delay; i < n; ++i) mic[i] = int16_t(far[i - path_delay] * 0.4);
  double mic_e = 0, out_e = 0;
  int16_t out[320];
  for (size_t f = 0; f < n / 320; ++f) {
    p.clean(mic.data() + 320 * f, far.data() + 320 * f, out);
    if (f >= (n / 320) - 100) {  // the last two seconds
      mic_e += energy(mic.data() + 320 * f, 320);
      out_e += energy(out, 320);
    }
  }
  const double erle_db = 10 * std::log10(mic_e / std::max(out_e, 1.0));
  EXPECT_GT(erle_db, 15.0);
}

TEST(AudioProcessor, FarDelayFollowsTheDeviceLatencyWithinBounds) {
  AudioProcessor p;
  EXPECT_EQ(p.far_delay(), 1920u);
  p.set_far_delay(0);
  EXPECT_EQ(p.far_delay(), 1u);
  p.set_far_delay(1u << 30);
  EXPECT_EQ(p.far_delay(), AudioProcessor::kMaxDelay);
  p.set_far_delay(2400);
  EXPECT_EQ(p.far_delay(), 2400u);
}

}  // namespace
}  // namespace olm
