#include "voice/resource_sound.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "voice/built_in_sounds.h"
#include "voice/sound_device.h"
#include "voice/wav_data.h"

namespace olm {

namespace {

// Copies the next part of the sound into a free buffer (zeros after its end); false when the
// device offers no free buffer.
bool fill_next(PlaybackDevice& dev, const uint8_t* data, size_t data_size, size_t& played) {
  int16_t* buf = dev.next_free();
  if (!buf) return false;
  const size_t buffer_bytes = dev.buffer_samples() * 2;
  const size_t n = std::min(buffer_bytes, data_size - played);
  // WAV samples are little-endian, as this machine's; copy bytes, then zero the rest.
  std::memcpy(buf, data + played, n);
  std::memset(reinterpret_cast<uint8_t*>(buf) + n, 0, buffer_bytes - n);
  played += n;
  return true;
}

}  // namespace

int ResourceSound::play_looped(AudioBackend& backend, const uint8_t* wav, size_t size, int device,
                               std::stop_token stop) {
  const auto info = parse_sound_wav(wav, size);
  if (!info) return 1;
  PlaybackDevice dev(backend, device, info->channels, info->rate);
  const uint8_t* data = wav + info->data_offset;
  while (!stop.stop_requested()) {
    size_t played = 0;
    do {
      dev.wait_handle().wait_for(std::chrono::milliseconds(100));
      while (played < info->data_bytes && fill_next(dev, data, info->data_bytes, played)) {
      }
    } while (!stop.stop_requested() && played < info->data_bytes);
  }
  return 0;
}

int ResourceSound::play_once(AudioBackend& backend, const uint8_t* wav, size_t size, int device, unsigned volume) {
  const auto info = parse_sound_wav(wav, size);
  if (!info) return 1;
  PlaybackDevice dev(backend, device, info->channels, info->rate);
  dev.set_volume_position(volume);
  const uint8_t* data = wav + info->data_offset;
  size_t played = 0;
  if (!dev.opened()) return 0;
  while (played < info->data_bytes) {
    // A device that stops returning buffers would hold this thread forever: give up after a while
    // without progress.
    if (!dev.wait_handle().wait_for(std::chrono::milliseconds(500)) && dev.finished_count() == 0) break;
    while (played < info->data_bytes && fill_next(dev, data, info->data_bytes, played)) dev.set_volume_position(volume);
  }
  return 0;
}

int ResourceSound::play_looped(AudioBackend& backend, std::string_view name, int device, std::stop_token stop) {
  const BuiltInSound* s = find_built_in_sound(name);
  return s ? play_looped(backend, s->bytes, s->size, device, stop) : 1;
}

int ResourceSound::play_once(AudioBackend& backend, std::string_view name, int device, unsigned volume) {
  const BuiltInSound* s = find_built_in_sound(name);
  return s ? play_once(backend, s->bytes, s->size, device, volume) : 1;
}

}  // namespace olm
