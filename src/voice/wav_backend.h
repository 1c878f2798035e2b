// Sound devices made of WAV data, for tests and the headless peer: the microphone plays prepared
// samples (from a WAV file), the speaker records what is played (into a WAV file and/or a
// callback). Each backend has one capture device and one playback device, both also reached as
// the default device (-1).
//
// Pacing: in real time a stream's own thread hands back one buffer per buffer duration, as a sound
// card would; as fast as pulled, a buffer is done the moment it is queued (on the queuing thread).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "voice/audio_backend.h"

namespace olm {

enum class WavPacing { real_time, as_fast_as_pulled };

struct WavDeviceConfig {
  WavPacing pacing = WavPacing::real_time;
  // Mono samples at 96 kHz (load_wav_mono gives them); after the end the microphone gives silence,
  // or starts again from the beginning when loop_microphone is set.
  std::vector<int16_t> microphone;
  bool loop_microphone = false;
  // When not empty, each playback stream records what it plays into this file (rewritten at
  // every opening, complete when the stream ends).
  std::string speaker_path;
  // Also told every played buffer (interleaved samples), on the stream's thread.
  std::function<void(const int16_t* samples, size_t frames, AudioFormat format)> on_played;
  // Extra output latency the playback streams report, in milliseconds.
  unsigned extra_latency_ms = 0;
  // An acoustic echo path: when echo_delay is not 0, the microphone also hears what the 96 kHz
  // mono speaker played echo_delay samples earlier, scaled by echo_gain.
  size_t echo_delay = 0;
  double echo_gain = 0;
};

class WavBackend final : public AudioBackend {
 public:
  explicit WavBackend(WavDeviceConfig config);
  ~WavBackend() override;

  std::vector<std::string> capture_devices() override { return {"WAV microphone"}; }
  std::vector<std::string> playback_devices() override { return {"WAV speaker"}; }
  std::unique_ptr<DeviceStream> open_capture(int device, AudioFormat format, DeviceStreamCallback& done) override;
  std::unique_ptr<DeviceStream> open_playback(int device, AudioFormat format, DeviceStreamCallback& done) override;

  // Samples the microphone has handed out so far (across streams and repetitions).
  size_t microphone_position() const;
  // True once the whole microphone data has been handed out at least once.
  bool microphone_done() const;

  // Used by the streams: fills `frames` mono samples from the microphone data.
  void read_microphone(int16_t* out, size_t frames);
  void played(const int16_t* samples, size_t frames, AudioFormat format);

 private:
  WavDeviceConfig config_;
  mutable std::mutex lock_;  // guards everything below, and on_played's callers
  size_t position_ = 0;  // in the microphone data
  size_t handed_out_ = 0;
  bool wrapped_ = false;
  // The echo path: the last played samples, by count of samples played and recorded.
  std::vector<int16_t> echo_ring_;
  uint64_t speaker_count_ = 0;
  uint64_t microphone_count_ = 0;
};

}  // namespace olm
