/*
 * Runs a call's audio loop on its own jthread. start() and stop() create and join that thread.
 * set_devices() stores the choice under devices_lock_ and raises reopen_, which the loop checks
 * before each wait. Once both devices are open, every capture buffer that has a free playback
 * buffer beside it becomes one step: decode the peer's frame, convert both ways, cancel the echo,
 * encode, and send while the call is in voice.
 */
#include "voice/audio_thread.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>

#include "base/byte_order.h"
#include "voice/rate_converter.h"
#include "voice/sound_device.h"
#include "voice/voice_frame_queue.h"

namespace olm {

AudioThread::AudioThread(CallControl& control, AudioProcessor& processor, SecuredSender& sender,
                         std::function<void()> fell_back)
    : control_(control), processor_(processor), sender_(sender), fell_back_(std::move(fell_back)) {}

bool AudioThread::start() {
  // Only one worker at a time; a second start() is refused.
  if (worker_.joinable()) return false;
  try {
    worker_ = std::jthread([this](std::stop_token st) { run(st); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void AudioThread::stop() {
  if (!worker_.joinable()) return;
  worker_.request_stop();
  worker_.join();
  worker_ = std::jthread();
}

void AudioThread::set_devices(const AudioDevices& devices) {
  {
    std::lock_guard g(devices_lock_);
    devices_ = devices;
  }
  // The levels are copied to atomics as well, so the loop can read them each step without the
  // lock.
  volume_.store(devices.volume);
  mic_level_.store(devices.mic_level);
  reopen_.store(true);
}

AudioDevices AudioThread::devices() const {
  std::lock_guard g(devices_lock_);
  return devices_;
}

void AudioThread::run(std::stop_token stop) {
  RateConverter converter;
  DeviceEvent event;  // both devices signal this one event
  std::unique_ptr<CaptureDevice> capture;
  std::unique_ptr<PlaybackDevice> playback;
  int16_t mic[RateConverter::kCodecFrame], far[RateConverter::kCodecFrame], clean[RateConverter::kCodecFrame];
  uint8_t message[4 + AudioProcessor::kMaxEncoded];
  store_le32(message, VOICE_FRAME);
  VoiceFrameQueue::Frame frame;
  // The first pass always opens the devices, whatever the flag said.
  reopen_.store(true);

  while (!stop.stop_requested()) {
    // The flag is cleared before the devices are read, so a set_devices() that comes during the
    // reopen causes another one.
    if (reopen_.exchange(false)) {
      // Both old streams are closed before the new ones open.
      capture.reset();
      playback.reset();
      const AudioDevices d = devices();
      if (d.backend) {
        capture = std::make_unique<CaptureDevice>(*d.backend, d.capture, &event);
        playback = std::make_unique<PlaybackDevice>(*d.backend, d.playback, 1, kDeviceRate, &event);
        // The echo of what is played comes back after the device's whole output delay.
        processor_.set_far_delay(size_t(playback->latency_ms()) * 16);
        // What the devices already offer; at most one ring's worth, since a device that hands
        // buffers back at once (a WAV device pulled as fast as it goes) never runs out.
        for (size_t i = 0; i < kDeviceBuffers; ++i)
          if (int16_t* b = playback->next_free()) std::memset(b, 0, kBufferFrames * 2);
        // Stale captured buffers are dropped, at most one ring's worth, so microphone and speaker
        // start out in step.
        for (size_t i = 0; i < kDeviceBuffers; ++i) capture->next_filled();
        // Signals raised during priming are cleared so the first wait does not wake for them.
        event.reset();
      }
    }
    // With no backend the devices stay null and reopen_ is set again, so the loop retries every
    // 100 ms. Devices that exist but failed to open are only retried after the next set_devices().
    if (!capture || !playback || !capture->opened() || !playback->opened()) {
      // No sound in this call: look at the stop signal and the reopen flag every 100 ms.
      if (!capture || !playback) reopen_.store(true);
      event.wait_for(std::chrono::milliseconds(100));
      continue;
    }
    event.wait_for(std::chrono::milliseconds(100));
    // Work happens only while a filled capture buffer and a free playback buffer are both there,
    // so capture and playback advance one buffer each per step.
    while (!stop.stop_requested() && capture->filled_count() > 0 && playback->finished_count() > 0) {
      capture->set_level(mic_level_.load());
      playback->set_volume_position(volume_.load());
      const int16_t* cap = capture->next_filled();
      int16_t* play = playback->next_free();
      const CallState state = control_.state();
      // The owner is told on every step while the state is CONNECTED or lower. It must stop the
      // thread elsewhere, since stop() here would join itself.
      if (state <= CallState::connected && fell_back_) fell_back_();
      static const int16_t kSilence[kBufferFrames] = {};
      // Muting still runs silence through the canceller and the encoder, so frames keep going to
      // the peer.
      if (mute_.load()) cap = kSilence;

      // A zero-length frame is concealed and counted as concealed, just like a missing one.
      if (control_.voice_queue().take(frame) && frame.len > 0) {
        processor_.decode(frame.bytes.data(), frame.len, far);
      } else {
        processor_.decode(nullptr, 0, far);
        concealed_.fetch_add(1, std::memory_order_relaxed);
      }
      played_.fetch_add(1, std::memory_order_relaxed);
      converter.down(cap, mic);
      // Only the play buffer gets the 96 kHz copy; the 16 kHz far frame also serves as the
      // canceller's reference.
      converter.up(far, play);
      processor_.clean(mic, far, clean);
      const size_t n = processor_.encode(clean, message + 4);
      // The state is read again here, and a frame goes out only in voice and only when the encoder
      // gave bytes after the VOICE_FRAME type word.
      if (control_.state() == CallState::in_voice && n > 0) {
        // The peer is read on each step, so a bind() takes effect at the next frame.
        PeerAddress to = control_.peer();
        sender_.send_secured(to, MSG_CALL, message, 4 + n);
        sent_.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
}

}  // namespace olm
