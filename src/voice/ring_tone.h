// The tone of the incoming-call question and of calling out: a thread that plays "waveRing" or
// "waveDial" looped on the speaker until it is stopped. Also the question's one-second timer rule.
#pragma once

#include <string>
#include <thread>

#include "voice/audio_backend.h"
#include "voice/call_state.h"

namespace olm {

class RingTone {
 public:
  RingTone() = default;
  ~RingTone() { stop(); }
  RingTone(const RingTone&) = delete;
  RingTone& operator=(const RingTone&) = delete;

  // "waveDial" when the call is DIALING at this moment, else "waveRing".
  static const char* tone_for(CallState state) { return state == CallState::dialing ? "waveDial" : "waveRing"; }

  // Starts playing (a running tone is stopped first). The backend must outlive the tone.
  void start(AudioBackend& backend, std::string tone, int device);
  // Stops the tone and waits for its thread (it notices within one 100 ms wait).
  void stop();
  bool playing() const { return worker_.joinable(); }

 private:
  std::jthread worker_;
};

// The timer rule of the incoming-call question, ticked once a second: it stays while the call is
// DIALING, closes once the call is IN VOICE, and otherwise closes on the 11th tick after the last
// ring from the peer.
class RingPrompt {
 public:
  static constexpr unsigned kCloseTicks = 11;
  // The peer rang again.
  void rung() { ticks_ = 0; }
  // True while the question stays open.
  bool tick(CallState state);

 private:
  unsigned ticks_ = 0;
};

}  // namespace olm
