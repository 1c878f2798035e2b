// WAV data, the built-in sounds, ResourceSound and the WAV-file devices.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/byte_order.h"
#include "voice/built_in_sounds.h"
#include "voice/resource_sound.h"
#include "voice/sound_device.h"
#include "voice/wav_backend.h"
#include "voice/wav_data.h"

namespace olm {
namespace {

// Builds a whole WAV image: the header from wav_header, then each sample as two little-endian
// bytes, low byte first. The data size is twice the sample count.
std::vector<uint8_t> make_wav(unsigned channels, unsigned rate, const std::vector<int16_t>& samples) {
  auto b = wav_header(channels, rate, uint32_t(samples.size() * 2));
  for (int16_t s : samples) {
    b.push_back(uint8_t(s));
    b.push_back(uint8_t(uint16_t(s) >> 8));
  }
  return b;
}

// Named after the process and the test, so separate runs and tests get separate directories; each
// test removes its own at the end.
std::filesystem::path temp_dir() {
  auto d = std::filesystem::temp_directory_path() /
           ("olm-voice-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(d);
  return d;
}

TEST(WavData, BuiltInSoundsHaveTheirFormats) {
  struct Want {
    const char* name;
    unsigned rate;
    size_t bytes;
  };
  for (const Want w : {Want{"waveDial", 16000, 96000}, Want{"waveRing", 22050, 150714}, Want{"WAVETEST", 22050, 150714}}) {
    const BuiltInSound* s = find_built_in_sound(w.name);
    ASSERT_NE(s, nullptr) << w.name;
    const auto info = parse_sound_wav(s->bytes, s->size);
    ASSERT_TRUE(info) << w.name;
    EXPECT_EQ(info->channels, 1u);
    EXPECT_EQ(info->rate, w.rate);
    EXPECT_EQ(info->data_bytes, w.bytes);
  }
  EXPECT_EQ(find_built_in_sound("waveBell"), nullptr);
}

TEST(WavData, UnacceptableSoundsAreRefused) {
  const auto good = make_wav(1, 8000, std::vector<int16_t>(100, 5));
  ASSERT_TRUE(parse_sound_wav(good.data(), good.size()));
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
  };
  // Each case spoils one field of the 44-byte canonical header of good: RIFF size at 4, the WAVE
  // tag at 8, the fmt tag at 12, the format code at 20, bits per sample at 34, and the data tag
  // and size at 36 and 40.
  const Case cases[] = {
      {"not RIFF", [](auto& b) { b[0] = 'X'; }},
      {"not WAVE", [](auto& b) { b[8] = 'X'; }},
      {"no fmt at 12", [](auto& b) { std::memcpy(b.data() + 12, "LIST", 4); }},
      {"8-bit samples", [](auto& b) { store_le16(b.data() + 34, 8); }},
      {"not PCM", [](auto& b) { store_le16(b.data() + 20, 3); }},
      {"no data chunk", [](auto& b) { std::memcpy(b.data() + 36, "junk", 4); }},
      {"RIFF size ends the walk before data", [](auto& b) { store_le32(b.data() + 4, 20); }},
      {"truncated before the walk ends", [](auto& b) { b.resize(30); }},
      {"chunk size runs off the end", [](auto& b) {
         // Renaming the data chunk makes the walk skip it by its size field, which then points far
         // past the buffer.
         std::memcpy(b.data() + 36, "junk", 4);
         store_le32(b.data() + 40, 0xFFFFFFF0u);
       }},
  };
  for (const Case& c : cases) {
    auto b = good;
    c.spoil(b);
    EXPECT_FALSE(parse_sound_wav(b.data(), b.size())) << c.name;
  }
  // A data chunk claiming more than there is is cut to what is there.
  auto b = good;
  // Offset 40 is the data chunk size; 100 samples give only 200 bytes, so the claimed 100000 is
  // cut to 200.
  store_le32(b.data() + 40, 100000);
  const auto info = parse_sound_wav(b.data(), b.size());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->data_bytes, 200u);
}

TEST(WavData, FilesAreWrittenAndReadBackAsMonoAtTheDeviceRate) {
  const auto dir = temp_dir();
  const std::string path = (dir / "stereo.wav").string();
  {
    WavWriter w;
    ASSERT_TRUE(w.open(path, 2, 16000));
    std::vector<int16_t> frames;
    for (int i = 0; i < 1600; ++i) {
      frames.push_back(int16_t(i * 10));
      frames.push_back(int16_t(i * 10 + 4));
    }
    w.write(frames.data(), frames.size());
    ASSERT_TRUE(w.close());
  }
  // 44 header bytes plus 1600 stereo frames of two 2-byte samples each.
  EXPECT_EQ(std::filesystem::file_size(path), 44u + 1600 * 4);
  // Loading a 16000 Hz file at 96000 upsamples by six, so 1600 frames become 9600 mono samples.
  const auto mono = load_wav_mono(path, 96000);
  ASSERT_TRUE(mono);
  ASSERT_EQ(mono->size(), 1600u * 6);
  // Frame 0 averages (0 + 4) / 2 = 2. Frame 1 gives (10 + 14) / 2 = 12 at index 6, and index 9
  // lies halfway to frame 2's 22, giving 17.
  EXPECT_EQ((*mono)[0], 2);        // channels averaged
  EXPECT_EQ((*mono)[6], 12);       // every sixth sample is an original one
  EXPECT_EQ((*mono)[9], 12 + 5);   // halfway between two: interpolated
  EXPECT_FALSE(load_wav_mono((dir / "missing.wav").string(), 96000));
  std::filesystem::remove_all(dir);
}

// Gathers every buffer the backend reports as played, interleaved as given, under the lock, and
// keeps the last format seen.
struct Played {
  std::mutex lock;
  std::vector<int16_t> samples;
  AudioFormat format;
  void add(const int16_t* s, size_t frames, AudioFormat f) {
    std::lock_guard g(lock);
    samples.insert(samples.end(), s, s + frames * f.channels);
    format = f;
  }
};

TEST(ResourceSound, PlaysLoopedWithZeroPaddedEndsUntilStopped) {
  // 3000 samples: one full buffer of 1920 and one padded with 840 zeros.
  std::vector<int16_t> tone(3000);
  // Values cycle from 1 to 1000 and are never zero, so the zero padding can be told apart from the
  // sound.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(1 + i % 1000);
  const auto wav = make_wav(1, 22050, tone);
  Played played;
  std::stop_source stop;
  WavDeviceConfig cfg;
  cfg.pacing = WavPacing::as_fast_as_pulled;
  // Stops the loop after twelve 1920-sample buffers: seven leading buffers plus two full
  // repetitions of 3840.
  cfg.on_played = [&](const int16_t* s, size_t n, AudioFormat f) {
    played.add(s, n, f);
    if (played.samples.size() >= 1920 * 12) stop.request_stop();
  };
  WavBackend backend(cfg);
  // Returns 0 once the stop is requested; refused data returns 1, as checked below.
  EXPECT_EQ(ResourceSound::play_looped(backend, wav.data(), wav.size(), -1, stop.get_token()), 0);
  EXPECT_EQ(played.format.rate, 22050u);
  // Six buffers of silence from the opening and the caller's untouched seventh, then the sound
  // and its padding, again and again.
  const std::vector<int16_t>& p = played.samples;
  ASSERT_GE(p.size(), 1920u * 12);
  const size_t start = 1920 * 7;
  for (int rep = 0; rep < 2; ++rep) {
    // Each repetition fills two buffers: 3000 sound samples and 840 zeros, 3840 in all. Rep 0
    // starts at 13440 and rep 1 at 17280.
    const size_t at = start + size_t(rep) * 3840;
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), p.begin() + long(at))) << rep;
    EXPECT_TRUE(std::all_of(p.begin() + long(at + 3000), p.begin() + long(at + 3840), [](int16_t v) { return v == 0; }));
  }
  // Unacceptable data plays nothing and says so.
  auto bad = wav;
  // Bits per sample at offset 34 set to 8, which the parser refuses.
  store_le16(bad.data() + 34, 8);
  EXPECT_EQ(ResourceSound::play_looped(backend, bad.data(), bad.size(), -1, stop.get_token()), 1);
  EXPECT_EQ(ResourceSound::play_once(backend, "noSuchSound", -1, 50), 1);
}

TEST(ResourceSound, PlaysOnceWithTheVolumeAndCutsTheLastBuffer) {
  // Three full buffers at a constant level of 10000.
  std::vector<int16_t> tone(1920 * 3, 10000);
  const auto wav = make_wav(1, 16000, tone);
  Played played;
  WavDeviceConfig cfg;
  cfg.pacing = WavPacing::as_fast_as_pulled;
  cfg.on_played = [&](const int16_t* s, size_t n, AudioFormat f) { played.add(s, n, f); };
  WavBackend backend(cfg);
  EXPECT_EQ(ResourceSound::play_once(backend, wav.data(), wav.size(), 0, 50), 0);
  // Seven silent buffers, then the sound at half volume; the device closes as soon as the last
  // byte is handed over, so the last buffer written never reaches it.
  ASSERT_EQ(played.samples.size(), 1920u * (7 + 2));
  EXPECT_EQ(played.samples[1920 * 7 - 1], 0);
  // The expected level is 10000 * 0x7FFF / 65535, which is 4999 in integer division.
  EXPECT_EQ(played.samples[1920 * 7], int16_t(10000 * 0x7FFF / 65535));
  // A built-in sound plays through the default device too.
  EXPECT_EQ(ResourceSound::play_once(backend, "waveTest", -1, 100), 0);
}

TEST(WavBackend, RealTimeMicrophoneAndSpeakerKeepTheSoundCardsPace) {
  const auto dir = temp_dir();
  WavDeviceConfig cfg;
  cfg.pacing = WavPacing::real_time;
  // Ten buffers of a ramp from 0 to 2999, repeating, make up the microphone input.
  for (int i = 0; i < 1920 * 10; ++i) cfg.microphone.push_back(int16_t(i % 3000));
  cfg.speaker_path = (dir / "heard.wav").string();
  WavBackend backend(cfg);
  std::vector<int16_t> recorded;
  const auto t0 = std::chrono::steady_clock::now();
  {
    DeviceEvent event;
    CaptureDevice cap(backend, -1, &event);
    // Both devices signal the same event, and the loop below waits on it before draining both
    // sides.
    PlaybackDevice play(backend, -1, 1, 96000, &event);
    // Runs until eleven buffers are captured, one past the file's ten, or until ten seconds pass.
    while (recorded.size() < 1920 * 11 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
      event.wait_for(std::chrono::milliseconds(100));
      while (const int16_t* b = cap.next_filled()) recorded.insert(recorded.end(), b, b + 1920);
      while (int16_t* out = play.next_free()) std::fill(out, out + 1920, int16_t(777));
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  ASSERT_GE(recorded.size(), 1920u * 11);
  // Eight buffers of 20 ms cannot come sooner than 160 ms.
  EXPECT_GE(elapsed, std::chrono::milliseconds(150));
  // The first ten buffers match the file exactly, and the eleventh starts with silence.
  EXPECT_TRUE(std::equal(cfg.microphone.begin(), cfg.microphone.end(), recorded.begin()));
  EXPECT_EQ(recorded[1920 * 10], 0);  // silence after the end of the file
  const auto heard = load_wav_mono(cfg.speaker_path, 96000);
  ASSERT_TRUE(heard);
  ASSERT_GT(heard->size(), 1920u * 7 + 5);
  // Index 13439 is the last sample of the seven silent buffers; 13445 lies in the first buffer
  // filled with 777.
  EXPECT_EQ((*heard)[1920 * 7 - 1], 0);    // seven buffers of silence first
  EXPECT_EQ((*heard)[1920 * 7 + 5], 777);  // then what was written
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace olm

namespace olm {
namespace {

TEST(WavBackend, EchoPathFeedsTheSpeakerBackDelayedAndAttenuated) {
  WavDeviceConfig cfg;
  cfg.microphone.assign(1920 * 4, 100);
  // A delay of 1930 samples at half gain: speaker sample 0 comes back in microphone sample 1930,
  // which is index 10 of the second read.
  cfg.echo_delay = 1920 + 10;
  cfg.echo_gain = 0.5;
  WavBackend backend(cfg);
  std::vector<int16_t> out(1920), played(1920, 2000);
  backend.read_microphone(out.data(), 1920);  // nothing played yet: the microphone alone
  EXPECT_EQ(out[1919], 100);
  backend.played(played.data(), 1920, AudioFormat{96000, 1});
  backend.read_microphone(out.data(), 1920);
  // The second read covers microphone samples 1920 to 3839, so out[9] is sample 1929, one before
  // the echo; out[10] adds 2000 * 0.5 = 1000.
  EXPECT_EQ(out[9], 100);          // 1929 samples in: before the echo arrives
  EXPECT_EQ(out[10], 100 + 1000);  // speaker sample 0, 1930 samples later, at half level
}

}  // namespace
}  // namespace olm

#include "voice/ring_tone.h"

namespace olm {
namespace {

TEST(RingTone, PlaysTheToneForTheStateUntilStopped) {
  EXPECT_STREQ(RingTone::tone_for(CallState::dialing), "waveDial");
  EXPECT_STREQ(RingTone::tone_for(CallState::connected), "waveRing");
  std::atomic<size_t> samples{0};
  std::atomic<unsigned> rate{0};
  WavDeviceConfig cfg;
  cfg.on_played = [&](const int16_t*, size_t n, AudioFormat f) {
    samples += n;
    rate = f.rate;
  };
  WavBackend backend(cfg);
  RingTone tone;
  tone.start(backend, RingTone::tone_for(CallState::dialing), -1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (samples < 1920 * 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  tone.stop();  // within one 100 ms wait
  EXPECT_FALSE(tone.playing());
  EXPECT_GE(samples.load(), 1920u * 3);
  // 16000 matches the format that waveDial has in the built-in sound test.
  EXPECT_EQ(rate.load(), 16000u);  // the dial tone's own rate
}

TEST(RingTone, QuestionStaysWhileDialingClosesInVoiceAndElevenSecondsAfterTheLastRing) {
  RingPrompt prompt;
  // While dialing, the prompt stays up however many ticks pass.
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(prompt.tick(CallState::dialing));
  for (int i = 1; i <= 10; ++i) EXPECT_TRUE(prompt.tick(CallState::connected)) << i;
  // A ring restarts the count, so ticks 1 to 10 after it keep the prompt and tick 11 closes it.
  prompt.rung();
  for (int i = 1; i <= 10; ++i) EXPECT_TRUE(prompt.tick(CallState::connected)) << i;
  EXPECT_FALSE(prompt.tick(CallState::connected));  // the 11th tick after the last ring
  RingPrompt answered;
  // A call already in voice closes the prompt on its first tick.
  EXPECT_FALSE(answered.tick(CallState::in_voice));
}

}  // namespace
}  // namespace olm
