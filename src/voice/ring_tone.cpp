/*
 * Plays the ring or dial tone looped on its own jthread until stopped, and counts the
 * once-a-second ticks that decide whether the incoming-call prompt stays open.
 */
#include "voice/ring_tone.h"

#include <system_error>

#include "voice/resource_sound.h"

namespace olm {

void RingTone::start(AudioBackend& backend, std::string tone, int device) {
  stop();
  try {
    // The tone is moved into the thread, and the jthread's stop token ends the loop in
    // play_looped.
    worker_ = std::jthread([&backend, tone = std::move(tone), device](std::stop_token st) {
      ResourceSound::play_looped(backend, tone, device, st);
    });
  } catch (const std::system_error&) {
    // No thread: the call goes on without its tone.
  }
}

void RingTone::stop() {
  if (!worker_.joinable()) return;
  worker_.request_stop();
  worker_.join();
  worker_ = std::jthread();
}

bool RingPrompt::tick(CallState state) {
  if (state == CallState::dialing) return true;
  if (state == CallState::in_voice) return false;
  // ticks_ counts from the last rung(): ticks 1 to 10 keep the prompt open and tick 11 closes it.
  return ++ticks_ < kCloseTicks;
}

}  // namespace olm
