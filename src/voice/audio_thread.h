// The audio thread of a voice call: paced by the sound card, it takes one 96 kHz capture buffer
// and one free playback buffer at a time, converts the microphone down to 16 kHz, cancels the echo
// of what is being played, preprocesses and encodes the frame and sends it to the peer as a
// VOICE_FRAME call message; in the same step it takes the peer's next frame from the receive
// queue, decodes it (or conceals a missing one), converts it up and plays it.
//
// start() and stop() come from the session's side; the flags (mute, reopen, levels) are atomics
// written by any thread. The devices are the thread's own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "net/secured_receiver.h"
#include "voice/audio_backend.h"
#include "voice/audio_processor.h"
#include "voice/call_control.h"

namespace olm {

// Which sound devices a call uses and at what levels.
struct AudioDevices {
  AudioBackend* backend = nullptr;  // none: the call runs without sound
  int capture = -1;                 // device numbers of the backend, -1: default device
  int playback = -1;
  unsigned volume = 66;     // speaker volume position 0 to 100
  unsigned mic_level = 66;  // microphone level position 0 to 100
};

class AudioThread {
 public:
  // All three must outlive the thread. `fell_back` is called on the audio thread when it finds
  // the call at CONNECTED or lower, so the owner stops it from another thread.
  AudioThread(CallControl& control, AudioProcessor& processor, SecuredSender& sender, std::function<void()> fell_back);
  ~AudioThread() { stop(); }
  AudioThread(const AudioThread&) = delete;
  AudioThread& operator=(const AudioThread&) = delete;

  // False when it already runs or no thread can be made.
  bool start();
  // Signals the thread and waits for it (one 100 ms wait and one frame at most). Never call it
  // on the audio thread itself.
  void stop();
  bool running() const { return worker_.joinable(); }

  // New devices: the thread reopens both at its next step.
  void set_devices(const AudioDevices& devices);
  AudioDevices devices() const;
  void set_mute(bool mute) { mute_.store(mute); }
  bool muted() const { return mute_.load(); }
  void set_volume(unsigned position) { volume_.store(position); }
  void set_mic_level(unsigned position) { mic_level_.store(position); }

  // Frames sent and frames played (decoded or concealed) since the session began.
  uint64_t frames_sent() const { return sent_.load(); }
  uint64_t frames_played() const { return played_.load(); }
  uint64_t frames_concealed() const { return concealed_.load(); }

 private:
  void run(std::stop_token stop);

  CallControl& control_;
  AudioProcessor& processor_;
  SecuredSender& sender_;
  std::function<void()> fell_back_;

  mutable std::mutex devices_lock_;  // guards devices_
  AudioDevices devices_;
  std::atomic<bool> reopen_{true};
  std::atomic<bool> mute_{false};
  std::atomic<unsigned> volume_{66};
  std::atomic<unsigned> mic_level_{66};
  std::atomic<uint64_t> sent_{0}, played_{0}, concealed_{0};
  std::jthread worker_;
};

}  // namespace olm
