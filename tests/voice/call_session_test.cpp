// Call sessions over a link with a delivery thread (as the network's receive thread): events,
// the audio thread following the call state, chat through the call router, and voice end to end
// between two sessions with WAV devices.
#include "voice/call_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "call_link.h"
#include "voice/call_router.h"
#include "voice/call_sessions.h"
#include "voice/wav_backend.h"
#include "voice/wav_data.h"

namespace olm {
namespace {

using namespace std::chrono_literals;
using test::CallLink;

// Records the posted events and lets the test wait for a condition on them.
struct Events final : CallSessionEvents {
  void call_state(WindowHandle, CallState s) override { add([&] { states.push_back(s); }); }
  void call_ring(WindowHandle) override {
    add([&] { ++rings; });
    if (on_ring) on_ring();
  }
  void chat_line_received(WindowHandle, std::u16string text) override {
    add([&] { lines.push_back(std::move(text)); });
  }
  void chat_line_delivered(WindowHandle, uint64_t start, uint64_t) override {
    add([&] { delivered.push_back(start); });
  }
  void peer_typing(WindowHandle) override { add([&] { ++typing; }); }

  void add(const std::function<void()>& f) {
    {
      std::lock_guard g(lock);
      f();
    }
    changed.notify_all();
  }
  bool wait(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    std::unique_lock g(lock);
    return changed.wait_for(g, limit, pred);
  }

  std::mutex lock;
  std::condition_variable changed;
  std::vector<CallState> states;
  int rings = 0;
  std::vector<std::u16string> lines;
  std::vector<uint64_t> delivered;
  int typing = 0;
  std::function<void()> on_ring;  // called on the thread that raised the ring, without the lock
};

PeerAddress peer(uint32_t word) {
  PeerAddress p;
  p.id.w[0] = word;
  p.ip = 0x7F000001;
  p.port = uint16_t(4000 + word);
  return p;
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Two peers, each with a router, a session table and one session, over a link that delivers on
// its own thread.
struct TwoPeers {
  explicit TwoPeers(AudioDevices da = {}, AudioDevices db = {}, std::chrono::milliseconds tick = 1000ms) {
    router_a.calls().add(1, peer(2));
    router_b.calls().add(1, PeerAddress{});  // B's call was opened for an address only
    a = std::make_shared<CallSession>(1, peer(2), link.end(0), clock, &ea, da, CallSession::Options{tick});
    b = std::make_shared<CallSession>(1, PeerAddress{}, link.end(1), clock, &eb, db, CallSession::Options{tick});
    sessions_a.add(a);
    sessions_b.add(b);
    link.set_receiver(0, [this](const uint8_t* body, size_t n) { router_a.on_secured(peer(2), body, n); });
    link.set_receiver(1, [this](const uint8_t* body, size_t n) { router_b.on_secured(peer(1), body, n); });
    link.start_delivery_thread();
  }
  ~TwoPeers() {
    a.reset();
    b.reset();
  }

  ManualClock clock;
  Events ea, eb;
  CallSessions sessions_a, sessions_b;
  CallRouter router_a{nullptr, &sessions_a}, router_b{nullptr, &sessions_b};
  std::shared_ptr<CallSession> a, b;
  CallLink link;  // last: its delivery thread ends first
};

TEST(CallSession, ChatThroughTheRouterBindsTheCallAndReportsDelivery) {
  TwoPeers p({}, {}, 50ms);
  p.a->send_line(u"hello there", 7, 8);
  ASSERT_TRUE(p.eb.wait([&] { return p.eb.lines.size() == 1; }));
  EXPECT_EQ(p.eb.lines[0], u"hello there");
  EXPECT_EQ(p.b->peer().id, peer(1).id);  // bound to the first peer that sent it a message
  ASSERT_TRUE(p.ea.wait([&] { return p.ea.delivered.size() == 1; }));
  EXPECT_EQ(p.ea.delivered[0], 7u);
  ASSERT_TRUE(eventually([&] { return p.a->state() == CallState::connected && p.b->state() == CallState::connected; }));
  p.clock.advance(2001);
  p.b->typing();
  ASSERT_TRUE(p.ea.wait([&] { return p.ea.typing == 1; }));
}

TEST(CallSession, AudioThreadFollowsTheCallStateAndMutedCallsStillSend) {
  WavDeviceConfig cfg;
  cfg.pacing = WavPacing::real_time;
  WavBackend backend_a(cfg), backend_b(cfg);
  TwoPeers p({&backend_a}, {&backend_b}, 100ms);
  p.eb.on_ring = [&] { p.b->answer(); };
  p.a->set_mute(true);
  p.a->dial_or_hang_up();
  ASSERT_TRUE(eventually([&] { return p.a->state() == CallState::in_voice && p.b->state() == CallState::in_voice; }));
  ASSERT_TRUE(eventually([&] { return p.a->audio_running() && p.b->audio_running(); }));
  ASSERT_TRUE(eventually([&] { return p.a->audio().frames_sent() >= 10 && p.b->audio().frames_played() >= 10; }));
  EXPECT_GT(p.b->audio().frames_played(), p.b->audio().frames_concealed());  // A's muted frames arrive
  p.b->dial_or_hang_up();  // B hangs up
  ASSERT_TRUE(eventually([&] { return p.a->state() == CallState::idle && !p.a->audio_running() && !p.b->audio_running(); }));
  const uint64_t sent = p.a->audio().frames_sent();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(p.a->audio().frames_sent(), sent);  // nothing goes out after the call
}

TEST(CallSession, ClosingDuringACallStopsTheAudioFirst) {
  WavDeviceConfig cfg;
  cfg.pacing = WavPacing::as_fast_as_pulled;  // the audio thread runs flat out
  WavBackend backend(cfg);
  CallLink link;
  ManualClock clock;
  Events events;
  auto s = std::make_unique<CallSession>(5, peer(9), link.end(0), clock, &events, AudioDevices{&backend},
                                         CallSession::Options{0ms});
  s->answer();
  ASSERT_TRUE(eventually([&] { return s->audio_running() && s->audio().frames_sent() > 100; }));
  s->set_volume(10);
  s->set_mic_level(90);
  s->set_audio_devices(AudioDevices{&backend, 0, 0});  // reopened at the next step
  s.reset();  // must not race the audio thread (TSan) nor hang
  EXPECT_GT(link.count_sent(0, VOICE_FRAME), 100u);
}

// Speech for the end-to-end test, generated by espeak-ng at test time.
std::optional<std::vector<int16_t>> spoken_sentence(const std::filesystem::path& dir) {
  const auto wav = dir / "sentence.wav";
  const std::string cmd = "espeak-ng -s 150 -w '" + wav.string() +
                          "' 'The quick brown fox jumps over the lazy dog.' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  return load_wav_mono(wav.string(), 96000);
}

// Energy of each 10 ms window (960 samples at 96 kHz).
std::vector<double> envelope(const std::vector<int16_t>& x) {
  std::vector<double> e;
  for (size_t i = 0; i + 960 <= x.size(); i += 960) {
    double s = 0;
    for (size_t k = 0; k < 960; ++k) s += double(x[i + k]) * x[i + k];
    e.push_back(std::sqrt(s / 960));
  }
  return e;
}

// Best correlation of the envelope of b against that of a, b lagging by 0 ... max_lag windows.
double envelope_correlation(const std::vector<double>& a, const std::vector<double>& b, size_t max_lag,
                            size_t& lag_out) {
  double best = -1;
  for (size_t lag = 0; lag <= max_lag && lag < b.size(); ++lag) {
    const size_t n = std::min(a.size(), b.size() - lag);
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i + lag];
    ma /= double(n), mb /= double(n);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
      ab += (a[i] - ma) * (b[i + lag] - mb);
      aa += (a[i] - ma) * (a[i] - ma);
      bb += (b[i + lag] - mb) * (b[i + lag] - mb);
    }
    const double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
    if (c > best) best = c, lag_out = lag;
  }
  return best;
}

double rms(const std::vector<int16_t>& x, size_t from, size_t to) {
  double s = 0;
  to = std::min(to, x.size());
  for (size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
  return to > from ? std::sqrt(s / double(to - from)) : 0;
}

// A sentence on A's microphone is heard on B's speaker; B's speaker reaches B's microphone again
// through a delayed, attenuated echo path, and B's canceller keeps that echo from A.
TEST(CallSession, SpeechEndToEndAndTheEchoIsCancelled) {
  const auto dir = std::filesystem::temp_directory_path() / ("olm-voice-e2e-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto speech = spoken_sentence(dir);
  if (!speech) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "espeak-ng is not installed: no spoken sentence to send (scripts/install-deps installs it)";
  }
  // Loud enough to be speech at a normal level: peak near a quarter of full scale.
  std::vector<int16_t> mic_a = *speech;
  int peak = 1;
  for (int16_t v : mic_a) peak = std::max(peak, std::abs(int(v)));
  for (auto& v : mic_a) v = int16_t(int(v) * 8000 / peak);
  mic_a.insert(mic_a.begin(), 96000 / 2, 0);  // half a second of silence first

  std::mutex heard_lock;
  std::vector<int16_t> heard_b, heard_a;
  WavDeviceConfig ca;
  ca.microphone = mic_a;
  ca.loop_microphone = true;  // keep talking: the canceller converges over the repetitions
  ca.on_played = [&](const int16_t* s, size_t n, AudioFormat) {
    std::lock_guard g(heard_lock);
    heard_a.insert(heard_a.end(), s, s + n);
  };
  WavDeviceConfig cb;
  cb.echo_delay = 1920 * 2;  // 40 ms from B's speaker to B's microphone
  cb.echo_gain = 0.5;        // -6 dB
  cb.on_played = [&](const int16_t* s, size_t n, AudioFormat) {
    std::lock_guard g(heard_lock);
    heard_b.insert(heard_b.end(), s, s + n);
  };
  WavBackend backend_a(ca), backend_b(cb);
  AudioDevices da{&backend_a}, db{&backend_b};
  da.volume = db.volume = 100;
  da.mic_level = db.mic_level = 100;
  TwoPeers p(da, db, 200ms);
  p.eb.on_ring = [&] { p.b->answer(); };
  p.a->dial_or_hang_up();
  ASSERT_TRUE(eventually([&] { return p.a->audio_running() && p.b->audio_running(); }));
  // Two passes of the sentence: the canceller converges during the first.
  ASSERT_TRUE(eventually([&] { return backend_a.microphone_position() >= 2 * mic_a.size(); }, 60s));
  p.a->dial_or_hang_up();
  ASSERT_TRUE(eventually([&] { return !p.a->audio_running() && !p.b->audio_running(); }));

  std::lock_guard g(heard_lock);
  // B heard A: the envelope of the first pass heard matches the sentence, after the call's delay.
  const auto env_said = envelope(mic_a);
  const auto env_heard = envelope(heard_b);
  size_t lag = 0;
  const double corr = envelope_correlation(env_said, env_heard, 200, lag);
  // Unrelated speech-like envelopes correlate well below 0.3; the codec and the preprocessor keep
  // the syllable pattern of speech, so the same sentence correlates far above 0.6.
  EXPECT_GT(corr, 0.6) << "lag " << lag * 10 << " ms";
  const size_t speech_from = 96000 / 2, speech_to = mic_a.size();
  const double said_rms = rms(mic_a, speech_from, speech_to);
  const double heard_rms = rms(heard_b, speech_from + lag * 960, speech_to + lag * 960);
  EXPECT_GT(heard_rms, said_rms * 0.3);
  std::printf("end to end: envelope correlation %.2f, delay %zu ms (A's audio thread starts some frames later than "
              "its call), level %.2f of the original\n",
              corr, lag * 10, heard_rms / said_rms);

  // The echo A gets back in the last pass, against what reached B's microphone through the path.
  const size_t last_from = heard_a.size() > mic_a.size() ? heard_a.size() - mic_a.size() : 0;
  const double echo_at_b = 0.5 * rms(heard_b, heard_b.size() - mic_a.size(), heard_b.size());
  const double echo_at_a = rms(heard_a, last_from, heard_a.size());
  const double attenuation_db = 20 * std::log10(echo_at_b / std::max(echo_at_a, 1.0));
  std::printf("echo returned to A: %.1f dB below the echo at B's microphone\n", attenuation_db);
  EXPECT_GT(attenuation_db, 10.0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace olm
