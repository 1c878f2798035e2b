// The microphone and the speaker as rings of seven equal buffers: six are always with the device,
// one is with the caller. Each time the device hands a buffer back the device's event is
// signalled, so one thread paces itself on the sound card.
//
// Opening always yields an object: a device that cannot be opened never returns a buffer (its
// count stays 0 and its event is never signalled), so users wait with time-outs. One thread uses a
// device object; the stream's thread touches only the count and the event.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "voice/audio_backend.h"
#include "voice/device_event.h"

namespace olm {

constexpr size_t kDeviceBuffers = 7;
constexpr size_t kQueuedBuffers = 6;
constexpr size_t kBufferFrames = 1920;  // 20 ms at 96 kHz
constexpr unsigned kDeviceRate = 96000;

class CaptureDevice final : DeviceStreamCallback {
 public:
  // Records 96 kHz mono from the device. `event` is signalled for every returned buffer; with
  // none given the device keeps its own (wait_handle()).
  CaptureDevice(AudioBackend& backend, int device, DeviceEvent* event = nullptr);
  ~CaptureDevice() override;
  CaptureDevice(const CaptureDevice&) = delete;
  CaptureDevice& operator=(const CaptureDevice&) = delete;

  // The next 1920 recorded samples, or null when the device has returned nothing new. Valid until
  // the next call or the device's end. The microphone level has been applied.
  const int16_t* next_filled();
  DeviceEvent& wait_handle() { return *event_; }
  unsigned filled_count() const;
  bool opened() const { return stream_ != nullptr; }
  // Microphone level 0 to 100 as software gain (100: unchanged).
  void set_level(unsigned position);

 private:
  void buffer_done() override;

  std::array<std::vector<int16_t>, kDeviceBuffers> buffers_;
  size_t index_ = kDeviceBuffers - 1;
  mutable std::mutex lock_;  // guards filled_
  unsigned filled_ = 0;
  DeviceEvent own_event_;
  DeviceEvent* event_;
  std::atomic<uint32_t> gain_{0xFFFFFFFFu};
  std::unique_ptr<DeviceStream> stream_;  // last: ended first
};

class PlaybackDevice final : DeviceStreamCallback {
 public:
  // Plays `channels` x `rate`; every buffer holds 1920 frames whatever the rate. Playback starts
  // at once with six buffers of silence.
  PlaybackDevice(AudioBackend& backend, int device, unsigned channels = 1, unsigned rate = kDeviceRate,
                 DeviceEvent* event = nullptr);
  ~PlaybackDevice() override;
  PlaybackDevice(const PlaybackDevice&) = delete;
  PlaybackDevice& operator=(const PlaybackDevice&) = delete;

  // A buffer of buffer_samples() for the caller to fill completely, or null when the device has
  // finished nothing new. What the caller wrote into the buffer of one call is handed to the
  // device by the next call.
  int16_t* next_free();
  size_t buffer_samples() const { return kBufferFrames * channels_; }
  unsigned channels() const { return channels_; }
  unsigned rate() const { return rate_; }
  DeviceEvent& wait_handle() { return *event_; }
  unsigned finished_count() const;
  bool opened() const { return stream_ != nullptr; }
  // Speaker volume as the 32-bit value of volume_value() (low word: left, high word: right),
  // applied to every buffer handed to the device from now on.
  void set_volume(uint32_t value) { gain_.store(value); }
  void set_volume_position(unsigned position);
  // Output delay in milliseconds: the six queued buffers plus what the device reports beyond them.
  unsigned latency_ms() const;

 private:
  void buffer_done() override;

  unsigned channels_, rate_;
  std::array<std::vector<int16_t>, kDeviceBuffers> buffers_;
  size_t index_ = kDeviceBuffers - 1;
  mutable std::mutex lock_;  // guards filled_
  unsigned filled_ = 0;
  DeviceEvent own_event_;
  DeviceEvent* event_;
  std::atomic<uint32_t> gain_{0xFFFFFFFFu};
  std::unique_ptr<DeviceStream> stream_;  // last: ended first
};

}  // namespace olm
