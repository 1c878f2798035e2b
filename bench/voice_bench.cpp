// The voice pipeline per 20 ms frame, beside its budget (20 ms of one core) and beside Speex
// encoding alone; the echo canceller's return loss enhancement on a simulated echo path; and the
// mouth-to-ear delay of a call between two sessions over WAV devices, beside the designed
// buffering.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "voice/audio_processor.h"
#include "voice/call_session.h"
#include "voice/rate_converter.h"
#include "voice/wav_backend.h"

namespace olm {
namespace {

std::vector<int16_t> babble(size_t n, unsigned rate, uint32_t seed) {
  std::vector<int16_t> out(n);
  double ph[3] = {0, 0, 0};
  const double base[3] = {190, 700, 2100};
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double t = double(i) / rate;
    double v = 0;
    for (int k = 0; k < 3; ++k) {
      ph[k] += 2 * M_PI * base[k] * (1 + 0.15 * std::sin(2 * M_PI * (0.8 + 0.4 * k) * t)) / rate;
      v += std::sin(ph[k]) / (k + 1);
    }
    v += (double((seed >> 9) & 0xFFFF) / 65536.0 - 0.5) * 0.2;
    out[i] = int16_t(v * (0.55 + 0.45 * std::sin(2 * M_PI * 4 * t)) * 9000);
  }
  return out;
}

// Counter whose value is 100 x (CPU time per iteration) / 20 ms: the percentage of one core the
// work takes when it runs once per frame.
benchmark::Counter percent_of_frame(benchmark::State& state) {
  return benchmark::Counter(double(state.iterations()) * 0.020 / 100, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The whole per-frame work of the audio thread: capture conversion, echo cancelling and
// preprocessing, encoding; decoding the peer's frame and the playback conversion.
void BM_PipelinePerFrame(benchmark::State& state) {
  AudioProcessor near, far_end;
  RateConverter conv;
  const auto mic96 = babble(1920 * 50, 96000, 3);
  const auto peer16 = babble(320 * 50, 16000, 5);
  std::vector<std::vector<uint8_t>> peer_frames;
  for (size_t f = 0; f < 50; ++f) {
    std::vector<uint8_t> b(200);
    b.resize(far_end.encode(peer16.data() + 320 * f, b.data()));
    peer_frames.push_back(b);
  }
  int16_t mic[320], far[320], clean[320], play[1920];
  uint8_t out[200];
  size_t f = 0;
  for (auto _ : state) {
    const auto& pf = peer_frames[f % 50];
    near.decode(pf.data(), pf.size(), far);
    conv.down(mic96.data() + 1920 * (f % 50), mic);
    conv.up(far, play);
    near.clean(mic, far, clean);
    benchmark::DoNotOptimize(near.encode(clean, out));
    benchmark::DoNotOptimize(play[100]);
    ++f;
  }
  state.counters["percent_of_20ms"] = percent_of_frame(state);
}
BENCHMARK(BM_PipelinePerFrame);

// Yardstick: Speex wideband encoding of one frame alone, with the same settings.
void BM_SpeexEncodeOnly(benchmark::State& state) {
  AudioProcessor p;
  const auto x = babble(320 * 50, 16000, 9);
  uint8_t out[200];
  size_t f = 0;
  for (auto _ : state) benchmark::DoNotOptimize(p.encode(x.data() + 320 * (f++ % 50), out));
  state.counters["percent_of_20ms"] = percent_of_frame(state);
}
BENCHMARK(BM_SpeexEncodeOnly);

// Echo return loss enhancement after convergence: far-end speech comes back into the microphone
// after the device delay plus 3 ms, at -8 dB; ERLE is measured over the last two of ten seconds
// (the time shown is that of the ten seconds of cancelling).
void BM_EchoReturnLossEnhancement(benchmark::State& state) {
  double erle = 0;
  for (auto _ : state) {
    AudioProcessor p;
    const size_t n = 16000 * 10, delay = 1920 + 48;
    const auto far = babble(n + delay, 16000, 7);
    std::vector<int16_t> mic(n, 0);
    for (size_t i = delay; i < n; ++i) mic[i] = int16_t(far[i - delay] * 0.4);
    double mic_e = 0, out_e = 0;
    int16_t out[320];
    for (size_t f = 0; f < n / 320; ++f) {
      p.clean(mic.data() + 320 * f, far.data() + 320 * f, out);
      if (f >= n / 320 - 100) {
        for (size_t i = 0; i < 320; ++i) {
          mic_e += double(mic[320 * f + i]) * mic[320 * f + i];
          out_e += double(out[i]) * out[i];
        }
      }
    }
    erle = 10 * std::log10(mic_e / std::max(out_e, 1.0));
  }
  state.counters["ERLE_dB"] = erle;
  state.counters["goal_dB"] = 20;
}
BENCHMARK(BM_EchoReturnLossEnhancement)->Iterations(1)->Unit(benchmark::kMillisecond);

// A sender that hands every message straight to the other session.
struct DirectLink final : SecuredSender {
  std::shared_ptr<CallSession>* to = nullptr;
  size_t send_secured(PeerAddress&, uint32_t, const uint8_t* body, size_t len) override {
    if (*to) (*to)->receive(body, len);
    return len;
  }
};

// Mouth to ear: a click on A's microphone, timed from the moment the microphone hands it out
// until B's speaker plays it, in a call between two sessions over real-time WAV devices. The
// designed buffering is 6 playback buffers + 8 queued frames + 1 frame = 300 ms.
void BM_MouthToEarLatency(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  double latency_ms = 0;
  for (auto _ : state) {
    std::mutex lock;
    clock::time_point heard{};
    WavDeviceConfig ca, cb;
    ca.microphone.assign(96000 * 3, 0);
    const size_t click_at = 96000 * 2;  // two seconds in: the call has settled
    for (size_t i = 0; i < 4800; ++i) ca.microphone[click_at + i] = int16_t(16000 * std::sin(2 * M_PI * 500 * double(i) / 96000));
    cb.on_played = [&](const int16_t* s, size_t n, AudioFormat) {
      for (size_t i = 0; i < n; ++i)
        if (std::abs(int(s[i])) > 3000) {
          std::lock_guard g(lock);
          if (heard == clock::time_point{}) heard = clock::now() - std::chrono::microseconds(i * 1000000 / 96000);
          return;
        }
    };
    WavBackend backend_a(ca), backend_b(cb);
    ManualClock mc;
    std::shared_ptr<CallSession> a, b;
    DirectLink to_a, to_b;
    to_a.to = &a;
    to_b.to = &b;
    a = std::make_shared<CallSession>(1, PeerAddress{}, to_b, mc, nullptr, AudioDevices{&backend_a, -1, -1, 100, 100},
                                      CallSession::Options{std::chrono::milliseconds(0)});
    b = std::make_shared<CallSession>(1, PeerAddress{}, to_a, mc, nullptr, AudioDevices{&backend_b, -1, -1, 100, 100},
                                      CallSession::Options{std::chrono::milliseconds(0)});
    a->answer();
    b->answer();
    a->apply_state();
    b->apply_state();
    // When the click leaves A's microphone: the capture buffer holding its first sample is
    // handed out at the end of that buffer's 20 ms.
    clock::time_point said{};
    while (said == clock::time_point{}) {
      if (backend_a.microphone_position() >= click_at + 1920) {
        said = clock::now() - std::chrono::microseconds((backend_a.microphone_position() - click_at) * 1000000 / 96000);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const auto until = clock::now() + std::chrono::seconds(3);
    for (;;) {
      {
        std::lock_guard g(lock);
        if (heard != clock::time_point{} || clock::now() > until) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    a.reset();
    b.reset();
    latency_ms = heard == clock::time_point{} ? -1 : std::chrono::duration<double, std::milli>(heard - said).count();
  }
  state.counters["mouth_to_ear_ms"] = latency_ms;
  state.counters["designed_ms"] = 300;
}
BENCHMARK(BM_MouthToEarLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace olm

BENCHMARK_MAIN();
