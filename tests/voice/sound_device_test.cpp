/*
 * Tests the sound devices against a backend whose streams only move when the test completes
 * buffers by hand. These cover ring order of capture buffers, playback hand-over and volume, mic
 * level, devices that fail to open, level arithmetic, the level meter, and matching of stored
 * device names.
 */
#include "voice/sound_device.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "voice/sound_level.h"

namespace olm {
namespace {

// A backend whose streams do nothing until the test completes buffers by hand.
class ManualBackend final : public AudioBackend {
 public:
  struct Stream final : DeviceStream {
    // Clears the backend's pointer so a test never reaches a destroyed stream through it.
    ~Stream() override {
      std::lock_guard g(owner->lock);
      if (owner->last == this) owner->last = nullptr;
    }
    void queue(int16_t* s, size_t frames) override {
      std::lock_guard g(owner->lock);
      queued.push_back(s);
      // queued holds what the device still owns, oldest first. all_queued keeps every hand-over in
      // order so tests can compare buffer addresses.
      all_queued.push_back(s);
      this->frames = frames;
    }
    // The device finishes the oldest queued buffer; a capture stream writes `value` into it.
    void complete(int16_t value) {
      int16_t* b;
      {
        std::lock_guard g(owner->lock);
        b = queued.front();
        queued.pop_front();
        if (capture)
          for (size_t i = 0; i < frames * format.channels; ++i) b[i] = value;
        else
          played.assign(b, b + frames * format.channels);
      }
      // Called after the lock is released, because the device's callback may queue the next
      // buffer, and queue takes the same mutex.
      done->buffer_done();
    }
    ManualBackend* owner = nullptr;
    bool capture = false;
    AudioFormat format;
    DeviceStreamCallback* done = nullptr;
    // Frames per buffer, from the latest queue call; complete fills or copies this many times the
    // channel count.
    size_t frames = 0;
    std::deque<int16_t*> queued;
    std::vector<int16_t*> all_queued;
    std::vector<int16_t> played;
  };

  std::vector<std::string> capture_devices() override { return {"mic"}; }
  std::vector<std::string> playback_devices() override { return {"speaker"}; }
  std::unique_ptr<DeviceStream> open_capture(int d, AudioFormat f, DeviceStreamCallback& cb) override {
    return open(d, f, cb, true);
  }
  std::unique_ptr<DeviceStream> open_playback(int d, AudioFormat f, DeviceStreamCallback& cb) override {
    return open(d, f, cb, false);
  }
  std::unique_ptr<DeviceStream> open(int d, AudioFormat f, DeviceStreamCallback& cb, bool capture) {
    // Any index above 0 fails to open, as in the test that opens index 5. Index 0 and -1 succeed.
    if (d > 0) return nullptr;  // only device 0 and the default exist
    auto s = std::make_unique<Stream>();
    s->owner = this;
    s->capture = capture;
    s->format = f;
    s->done = &cb;
    last = s.get();
    return s;
  }

  std::mutex lock;
  Stream* last = nullptr;
};

TEST(CaptureDevice, BuffersComeBackInRingOrder) {
  ManualBackend backend;
  CaptureDevice dev(backend, -1);
  ManualBackend::Stream& s = *backend.last;
  ASSERT_TRUE(dev.opened());
  EXPECT_EQ(s.format.rate, 96000u);
  EXPECT_EQ(s.format.channels, 1u);
  EXPECT_EQ(s.queued.size(), 6u);  // six with the device, one with the caller
  EXPECT_EQ(dev.next_filled(), nullptr);
  EXPECT_FALSE(dev.wait_handle().wait_for(std::chrono::milliseconds(1)));

  std::vector<const int16_t*> got;
  for (int i = 0; i < 8; ++i) {
    // Each completion must signal the wait handle and leave exactly one filled buffer, which the
    // take returns with the value written across all 1920 samples.
    s.complete(int16_t(100 + i));
    EXPECT_TRUE(dev.wait_handle().wait_for(std::chrono::milliseconds(1)));
    EXPECT_EQ(dev.filled_count(), 1u);
    const int16_t* b = dev.next_filled();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[0], 100 + i);
    EXPECT_EQ(b[1919], 100 + i);
    got.push_back(b);
  }
  // Buffers 0 ... 5 were queued at opening; buffer 6 went to the device with the first take.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(got[size_t(i)], s.all_queued[size_t(i)]) << i;
  EXPECT_EQ(got[6], s.all_queued[6]);
  // Seven buffers in all circulate: six with the device and one with the caller.
  EXPECT_EQ(got[7], got[0]);  // the eighth is buffer 0 again
}

TEST(CaptureDevice, MicrophoneLevelScalesTheSamples) {
  ManualBackend backend;
  CaptureDevice dev(backend, 0);
  dev.set_level(50);
  backend.last->complete(10000);
  // Level 50 maps through mic_level_value over 0 to 0xFFFF and scales each sample by that over
  // 65535.
  EXPECT_EQ(dev.next_filled()[0], 10000 * int(mic_level_value(50, 0, 0xFFFF)) / 65535);
}

TEST(PlaybackDevice, WrittenBuffersReachTheDeviceAtTheNextCallWithTheVolume) {
  ManualBackend backend;
  PlaybackDevice dev(backend, -1, 1, 22050);
  ManualBackend::Stream& s = *backend.last;
  EXPECT_EQ(s.format.rate, 22050u);
  EXPECT_EQ(dev.buffer_samples(), 1920u);  // 3840 bytes whatever the rate
  EXPECT_EQ(s.queued.size(), 6u);
  // Nothing is free until the device finishes a buffer.
  EXPECT_EQ(dev.next_free(), nullptr);
  s.complete(0);
  EXPECT_EQ(s.played, std::vector<int16_t>(1920, 0));  // the first six are silence
  int16_t* b = dev.next_free();
  ASSERT_NE(b, nullptr);
  std::fill(b, b + 1920, int16_t(20000));
  EXPECT_EQ(s.queued.size(), 6u);  // buffer 6 (silence) went out; ours waits for the next call
  dev.set_volume_position(50);
  for (int i = 0; i < 6; ++i) s.complete(0);
  EXPECT_EQ(s.played, std::vector<int16_t>(1920, 0));  // buffer 6: silence
  EXPECT_NE(dev.next_free(), nullptr);                 // hands ours over
  ASSERT_EQ(s.queued.size(), 1u);
  s.complete(0);
  // Volume 50 gives 0x7FFF in a channel's half, so 20000 × 32767 / 65535 truncates to 9999.
  EXPECT_EQ(s.played[0], int16_t(int64_t(20000) * 0x7FFF / 65535));
  EXPECT_EQ(s.played[1919], s.played[0]);
  EXPECT_EQ(dev.finished_count(), 6u);
}

TEST(SoundDevice, ADeviceThatCannotOpenNeverReturnsABuffer) {
  ManualBackend backend;
  CaptureDevice cap(backend, 5);
  PlaybackDevice play(backend, 5);
  // Failing to open must leave both devices inert: no buffers and no signal.
  EXPECT_FALSE(cap.opened());
  EXPECT_FALSE(play.opened());
  EXPECT_EQ(cap.next_filled(), nullptr);
  EXPECT_EQ(play.next_free(), nullptr);
  EXPECT_FALSE(cap.wait_handle().wait_for(std::chrono::milliseconds(1)));
}

TEST(SoundLevel, VolumeAndMicLevelArithmetic) {
  const std::pair<unsigned, uint32_t> volumes[] = {
      {0, 0x00000000u}, {50, 0x7FFF7FFFu}, {99, 0xFD6FFD6Fu}, {100, 0xFFFFFFFFu}, {250, 0xFFFFFFFFu}};
  for (auto [v, x] : volumes) EXPECT_EQ(volume_value(v), x) << v;
  // Only the low 16 bits of the position count. Positions over 100 give full gain in both halves.
  EXPECT_EQ(volume_value(65536 + 5), volume_value(5));  // taken as an unsigned 16-bit value
  EXPECT_EQ(mic_level_value(0, 100, 5000), 100u);
  EXPECT_EQ(mic_level_value(100, 100, 5000), 5000u);
  // The position maps linearly from min to max, truncated: 33 × 65535 / 100 = 21626.55, so 21626.
  EXPECT_EQ(mic_level_value(33, 0, 65535), 21626u);

  int16_t stereo[4] = {1000, 1000, -1000, -1000};
  // The low half of the gain is the left channel and the high half the right; 0xFFFF scales by
  // 65535/65535, so 1000 stays 1000.
  apply_gain(stereo, 2, 2, 0xFFFF0000u);  // left silent, right unchanged
  EXPECT_EQ(stereo[0], 0);
  EXPECT_EQ(stereo[1], 1000);
  EXPECT_EQ(stereo[3], -1000);
}

TEST(SoundLevel, MeterShowsZeroForSilenceAndFullForFullScale) {
  MicLevelMeter silent;
  std::vector<int16_t> zeros(1920, 0);
  silent.feed(zeros.data(), zeros.size());
  EXPECT_EQ(silent.level(), 0u);

  MicLevelMeter loud;
  std::vector<int16_t> full(1920 * 4, -32768);
  loud.feed(full.data(), full.size());
  // Four buffers of the most negative sample push the power past 2^29, which reads as level 100.
  EXPECT_GT(loud.power(), 1 << 29);
  EXPECT_EQ(loud.level(), 100u);

  MicLevelMeter mid;  // a steady 1000: s settles at 10^6, log2 = 19.93, level 66
  std::vector<int16_t> steady(1920, 1000);
  mid.feed(steady.data(), steady.size());
  EXPECT_EQ(mid.level(), 66u);
}

TEST(AudioBackend, StoredNamesMatchOnTheir31CharacterPrefix) {
  const std::vector<std::string> names = {"default", "USB Headset Microphone Analog Stereo (front)", "HDA Intel PCH: ALC3246 Analog (hw:0,0)", "Ünïcödé dëvïcé ñámé wïth äccënts ôk"};
  EXPECT_EQ(find_device(names, "USB Headset Microphone Analog Stereo (front)"), 1);
  EXPECT_EQ(find_device(names, std::string(names[1]).substr(0, 31)), 1);
  EXPECT_EQ(find_device(names, std::string(names[2]).substr(0, 31)), 2);
  // A match needs the whole name or exactly its first 31 characters. A shorter prefix, an empty
  // name or another name gives -1, and "default" is not taken to mean a different device.
  EXPECT_EQ(find_device(names, "HDA Intel"), -1);  // a shorter prefix is another name
  EXPECT_EQ(find_device(names, "unplugged"), -1);
  EXPECT_EQ(find_device(names, ""), -1);
  EXPECT_EQ(find_device({"pulse"}, "default"), -1);
  // Cut by characters, not bytes.
  const std::string stored = "Ünïcödé dëvïcé ñámé wïth äccënt";
  // The stored name is the first 31 characters of the accented name, which is longer than 31 bytes
  // in UTF-8, so matching counts characters.
  EXPECT_EQ(find_device(names, stored), 3);
}

}  // namespace
}  // namespace olm
