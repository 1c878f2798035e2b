// The conversation with one peer, without its window: the call control, the audio processor (kept
// from one call to the next), the audio thread (running while the call is IN VOICE, and through a
// fall back to DIALING), mute, speaker volume and microphone level, and the one-second tick.
//
// Threads: receive() on the network's receive thread (through CallSessions); the user actions on
// any thread; the session's worker runs the tick and starts and stops the audio thread when the
// state changes, so neither the receive thread nor the audio thread ever waits for it. Lock order:
// the session's audio lock, then the call-control lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "net/secured_receiver.h"
#include "voice/audio_processor.h"
#include "voice/audio_thread.h"
#include "voice/call_control.h"
#include "voice/call_session_events.h"

namespace olm {

class CallSession final : CallControlListener {
 public:
  struct Options {
    // Period of the call tick; zero: no tick of its own (the owner calls tick()).
    std::chrono::milliseconds tick_period{1000};
  };

  // sender, clock and events (may be null) must outlive the session.
  CallSession(WindowHandle id, const PeerAddress& peer, SecuredSender& sender, Clock& clock, CallSessionEvents* events,
              const AudioDevices& devices, Options options);
  CallSession(WindowHandle id, const PeerAddress& peer, SecuredSender& sender, Clock& clock, CallSessionEvents* events,
              const AudioDevices& devices)
      : CallSession(id, peer, sender, clock, events, devices, Options{}) {}
  // Stops the worker and the audio thread; sends nothing to the peer.
  ~CallSession() override;
  CallSession(const CallSession&) = delete;
  CallSession& operator=(const CallSession&) = delete;

  WindowHandle id() const { return id_; }
  PeerAddress peer() const { return control_.peer(); }
  void bind(const PeerAddress& peer) { control_.bind(peer); }

  // A call message body from the peer.
  void receive(const uint8_t* body, size_t len) { control_.receive(body, len); }
  void tick() { control_.tick(); }
  void send_line(std::u16string_view text, uint64_t start, uint64_t end) { control_.send_line(text, start, end); }
  void typing() { control_.typing(); }
  void dial_or_hang_up() { control_.dial_or_hang_up(); }
  void answer() { control_.answer(); }
  void refuse() { control_.refuse(); }

  CallState state() const { return control_.state(); }
  // True while the call is IN VOICE (the away timer's question).
  bool busy() const { return state() == CallState::in_voice; }

  void set_mute(bool mute) { audio_.set_mute(mute); }
  bool muted() const { return audio_.muted(); }
  // Positions 0 to 100; they act on the running call's devices and on every later call.
  void set_volume(unsigned position);
  void set_mic_level(unsigned position);
  // New sound devices: a running call reopens them at its next step.
  void set_audio_devices(const AudioDevices& devices);

  // Starts or stops the audio thread to match the call state now. The worker does this after
  // every state change; callers may run it too (never on the audio thread).
  void apply_state();
  bool audio_running() const;

  CallControl& control() { return control_; }
  const AudioThread& audio() const { return audio_; }

 private:
  // CallControlListener
  void state_changed(CallState state) override;
  void ring() override;
  void line_received(std::u16string text) override;
  void line_delivered(uint64_t start, uint64_t end) override;
  void peer_typing() override;

  void wake_worker();
  void run(std::stop_token stop);

  const WindowHandle id_;
  CallSessionEvents* events_;
  const Options options_;
  CallControl control_;
  AudioProcessor processor_;
  AudioThread audio_;

  mutable std::mutex audio_lock_;  // serialises starting and stopping the audio thread

  std::mutex worker_lock_;  // guards state_dirty_
  std::condition_variable_any worker_wake_;
  bool state_dirty_ = false;
  std::jthread worker_;  // last: started when everything above exists
};

}  // namespace olm
