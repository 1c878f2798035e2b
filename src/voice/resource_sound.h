// Plays a built-in WAV sound (16-bit PCM) through a PlaybackDevice opened with the sound's own
// channels and rate: looped until stopped (dial and ring tones), or once (test sound).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string_view>

#include "voice/audio_backend.h"

namespace olm {

class ResourceSound {
 public:
  // Results: 0 after playing, 1 when the sound is missing or not acceptable.
  static int play_looped(AudioBackend& backend, std::string_view name, int device, std::stop_token stop);
  // Plays once, applying the volume position (0 to 100) after each filled buffer; the device is
  // closed as soon as the last byte has been handed over, so the last queued buffers are cut off.
  static int play_once(AudioBackend& backend, std::string_view name, int device, unsigned volume);

  // The same on WAV bytes given directly.
  static int play_looped(AudioBackend& backend, const uint8_t* wav, size_t size, int device, std::stop_token stop);
  static int play_once(AudioBackend& backend, const uint8_t* wav, size_t size, int device, unsigned volume);
};

}  // namespace olm
