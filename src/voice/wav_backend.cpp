#include "voice/wav_backend.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include "voice/wav_data.h"

namespace olm {

namespace {

// A stream over the WAV backend. The per-buffer work (fill or record) runs on the stream's thread
// in real time, or inside queue() when as fast as pulled.
class WavStream final : public DeviceStream {
 public:
  WavStream(WavBackend& backend, bool capture, AudioFormat format, DeviceStreamCallback& done, WavPacing pacing,
            const std::string& record_path, unsigned extra_latency_ms)
      : backend_(backend), capture_(capture), format_(format), done_(done), pacing_(pacing),
        extra_latency_ms_(extra_latency_ms) {
    if (!capture && !record_path.empty()) writer_.open(record_path, format.channels, format.rate);
    if (pacing_ == WavPacing::real_time) worker_ = std::jthread([this](std::stop_token st) { run(st); });
  }

  ~WavStream() override {
    if (worker_.joinable()) {
      worker_.request_stop();
      wake_.notify_all();
      worker_.join();
    }
    writer_.close();
  }

  void queue(int16_t* samples, size_t frames) override {
    if (pacing_ == WavPacing::as_fast_as_pulled) {
      work(samples, frames);
      done_.buffer_done();
      return;
    }
    {
      std::lock_guard g(lock_);
      queued_.push_back({samples, frames});
    }
    wake_.notify_all();
  }

  unsigned extra_latency_ms() const override { return capture_ ? 0 : extra_latency_ms_; }

 private:
  struct Buffer {
    int16_t* samples;
    size_t frames;
  };

  void work(int16_t* samples, size_t frames) {
    if (capture_) {
      // The microphone is mono; other channel counts get the same signal on every channel.
      std::vector<int16_t> mono(frames);
      backend_.read_microphone(mono.data(), frames);
      for (size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < format_.channels; ++c) samples[i * format_.channels + c] = mono[i];
    } else {
      writer_.write(samples, frames * format_.channels);
      backend_.played(samples, frames, format_);
    }
  }

  // Hands back the oldest queued buffer once per buffer duration, counted from the start, as a
  // sound card clocked at the stream's rate would. A buffer missing at its time is an overrun
  // (capture) or underrun (playback): that period passes without one.
  void run(std::stop_token st) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    uint64_t periods = 0;
    while (!st.stop_requested()) {
      ++periods;
      // The period of 1920 frames at the stream's rate, in microseconds, from the start.
      const auto due = start + std::chrono::microseconds(periods * 1920 * 1000000ull / std::max(1u, format_.rate));
      std::unique_lock g(lock_);
      wake_.wait_until(g, st, due, [] { return false; });
      if (st.stop_requested()) return;
      if (queued_.empty()) continue;
      const Buffer b = queued_.front();
      queued_.pop_front();
      g.unlock();
      work(b.samples, b.frames);
      done_.buffer_done();
    }
  }

  WavBackend& backend_;
  const bool capture_;
  const AudioFormat format_;
  DeviceStreamCallback& done_;
  const WavPacing pacing_;
  const unsigned extra_latency_ms_;
  WavWriter writer_;
  std::mutex lock_;  // guards queued_
  std::condition_variable_any wake_;
  std::deque<Buffer> queued_;
  std::jthread worker_;  // last: started after everything above exists
};

}  // namespace

WavBackend::WavBackend(WavDeviceConfig config) : config_(std::move(config)) {
  if (config_.echo_delay) echo_ring_.assign(config_.echo_delay + 4 * 1920, 0);
}
WavBackend::~WavBackend() = default;

std::unique_ptr<DeviceStream> WavBackend::open_capture(int device, AudioFormat format, DeviceStreamCallback& done) {
  if (device < -1 || device > 0 || format.channels == 0 || format.rate == 0) return nullptr;
  return std::make_unique<WavStream>(*this, true, format, done, config_.pacing, std::string(), 0);
}

std::unique_ptr<DeviceStream> WavBackend::open_playback(int device, AudioFormat format, DeviceStreamCallback& done) {
  if (device < -1 || device > 0 || format.channels == 0 || format.rate == 0) return nullptr;
  return std::make_unique<WavStream>(*this, false, format, done, config_.pacing, config_.speaker_path,
                                     config_.extra_latency_ms);
}

size_t WavBackend::microphone_position() const {
  std::lock_guard g(lock_);
  return handed_out_;
}

bool WavBackend::microphone_done() const {
  std::lock_guard g(lock_);
  return wrapped_ || position_ >= config_.microphone.size();
}

void WavBackend::read_microphone(int16_t* out, size_t frames) {
  std::lock_guard g(lock_);
  handed_out_ += frames;
  const auto& mic = config_.microphone;
  for (size_t i = 0; i < frames; ++i) {
    if (position_ >= mic.size() && config_.loop_microphone && !mic.empty()) {
      position_ = 0;
      wrapped_ = true;
    }
    out[i] = position_ < mic.size() ? mic[position_] : 0;
    if (position_ < mic.size() || !config_.loop_microphone) ++position_;
  }
  if (echo_ring_.empty()) return;
  for (size_t i = 0; i < frames; ++i, ++microphone_count_) {
    if (microphone_count_ < config_.echo_delay) continue;
    const uint64_t source = microphone_count_ - config_.echo_delay;
    // A sample not played yet (the speaker fell behind) or already overwritten is heard as silence.
    if (source >= speaker_count_ || speaker_count_ - source > echo_ring_.size()) continue;
    const double v = out[i] + config_.echo_gain * echo_ring_[source % echo_ring_.size()];
    out[i] = int16_t(std::clamp(v, -32768.0, 32767.0));
  }
}

void WavBackend::played(const int16_t* samples, size_t frames, AudioFormat format) {
  std::lock_guard g(lock_);
  if (!echo_ring_.empty() && format.channels == 1 && format.rate == 96000) {
    for (size_t i = 0; i < frames; ++i, ++speaker_count_) echo_ring_[speaker_count_ % echo_ring_.size()] = samples[i];
  }
  if (config_.on_played) config_.on_played(samples, frames, format);
}

}  // namespace olm
