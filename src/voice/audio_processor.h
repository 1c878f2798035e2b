// The codec and DSP state of one call: Speex wideband encoder and decoder, the echo canceller and
// the preprocessor bound to it, and the far-end delay line. It lives as long as the call session,
// so its states carry over from one call to the next with the same peer. Used by one thread at a
// time (the audio thread while it runs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <speex/speex.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

namespace olm {

class AudioProcessor {
 public:
  static constexpr size_t kFrame = 320;          // 20 ms at 16 kHz
  static constexpr size_t kMaxEncoded = 200;     // largest encoded frame
  static constexpr size_t kDefaultDelay = 1920;  // six 20 ms playback buffers at 16 kHz
  static constexpr size_t kMaxDelay = 16000;     // one second: the longest far-end delay accepted

  AudioProcessor();
  ~AudioProcessor();
  AudioProcessor(const AudioProcessor&) = delete;
  AudioProcessor& operator=(const AudioProcessor&) = delete;

  // Echo-cancels and preprocesses one microphone frame against the far-end frame that is being
  // played; the far-end reference is delayed by the current delay. All 320 samples.
  void clean(const int16_t* mic, const int16_t* far, int16_t* out);
  // Encodes 320 samples; returns the number of bytes written to `out` (room for kMaxEncoded).
  size_t encode(const int16_t* frame, uint8_t* out);
  // Decodes n bytes into 320 samples; with n == 0 the decoder conceals a missing frame.
  void decode(const uint8_t* bytes, size_t n, int16_t* out);

  // The delay between the decoded far-end signal and its echo in the microphone, in samples at
  // 16 kHz (1920 matches six queued 20 ms playback buffers). A change starts the line again from
  // silence. Values are limited to 1 ... kMaxDelay.
  void set_far_delay(size_t samples);
  size_t far_delay() const { return delay_; }

 private:
  void* encoder_ = nullptr;
  void* decoder_ = nullptr;
  SpeexBits enc_bits_;
  SpeexBits dec_bits_;
  SpeexEchoState* echo_ = nullptr;
  SpeexPreprocessState* preprocess_ = nullptr;
  std::vector<int16_t> ring_;  // kMaxDelay samples; the first delay_ are used
  size_t delay_ = kDefaultDelay;
  size_t position_ = 0;
  int16_t scratch_[kFrame] = {};
};

}  // namespace olm
