/*
 * Keeps seven buffers per device rotating through the backend stream. Buffers are handed to the
 * stream in order and come back in that same order. The stream's thread only bumps filled_ and
 * signals the event. The user thread takes the oldest returned buffer and requeues the one it
 * held. index_ therefore always names the buffer the caller holds.
 */
#include "voice/sound_device.h"

#include <algorithm>

#include "voice/sound_level.h"

namespace olm {

CaptureDevice::CaptureDevice(AudioBackend& backend, int device, DeviceEvent* event)
    : event_(event ? event : &own_event_) {
  for (auto& b : buffers_) b.assign(kBufferFrames, 0);
  stream_ = backend.open_capture(device, AudioFormat{kDeviceRate, 1}, *this);
  if (!stream_) return;
  // Buffers 0 to 5 go to the device; buffer 6, at index_, starts with the caller.
  for (size_t i = 0; i < kQueuedBuffers; ++i) stream_->queue(buffers_[i].data(), kBufferFrames);
}

// The stream ends before any other member goes, so no buffer_done() reaches a freed lock or event.
CaptureDevice::~CaptureDevice() { stream_.reset(); }

void CaptureDevice::buffer_done() {
  {
    std::lock_guard g(lock_);
    ++filled_;
  }
  event_->set();
}

unsigned CaptureDevice::filled_count() const {
  std::lock_guard g(lock_);
  return filled_;
}

void CaptureDevice::set_level(unsigned position) {
  // Only the low word applies to mono; position 50 gives 32767 = 0xFFFF × 50 / 100.
  const uint32_t x = mic_level_value(position, 0, 0xFFFF);
  gain_.store(x | (x << 16));
}

const int16_t* CaptureDevice::next_filled() {
  {
    std::lock_guard g(lock_);
    if (filled_ == 0) return nullptr;
    --filled_;
  }
  const size_t old = index_;
  index_ = old == kDeviceBuffers - 1 ? 0 : old + 1;
  // The buffer the caller held goes back to the device. The next one in the ring is the oldest
  // filled, because buffers return in order.
  stream_->queue(buffers_[old].data(), kBufferFrames);
  apply_gain(buffers_[index_].data(), kBufferFrames, 1, gain_.load());
  return buffers_[index_].data();
}

PlaybackDevice::PlaybackDevice(AudioBackend& backend, int device, unsigned channels, unsigned rate,
                               DeviceEvent* event)
    : channels_(std::clamp(channels, 1u, 2u)), rate_(rate), event_(event ? event : &own_event_) {
  for (auto& b : buffers_) b.assign(kBufferFrames * channels_, 0);
  stream_ = backend.open_playback(device, AudioFormat{rate_, channels_}, *this);
  if (!stream_) return;
  for (size_t i = 0; i < kQueuedBuffers; ++i) stream_->queue(buffers_[i].data(), kBufferFrames);
}

PlaybackDevice::~PlaybackDevice() { stream_.reset(); }

void PlaybackDevice::buffer_done() {
  {
    std::lock_guard g(lock_);
    ++filled_;
  }
  event_->set();
}

unsigned PlaybackDevice::finished_count() const {
  std::lock_guard g(lock_);
  return filled_;
}

void PlaybackDevice::set_volume_position(unsigned position) { set_volume(volume_value(position)); }

unsigned PlaybackDevice::latency_ms() const {
  // 6 × 1920 × 1000 / 96000 = 120 ms, or 240 ms at 48 kHz; a zero rate counts as 96 kHz.
  const unsigned queued = unsigned(kQueuedBuffers * kBufferFrames * 1000 / (rate_ ? rate_ : kDeviceRate));
  return queued + (stream_ ? stream_->extra_latency_ms() : 0);
}

int16_t* PlaybackDevice::next_free() {
  {
    std::lock_guard g(lock_);
    if (filled_ == 0) return nullptr;
    --filled_;
  }
  const size_t old = index_;
  index_ = old == kDeviceBuffers - 1 ? 0 : old + 1;
  // Volume is applied to the caller's finished buffer just before it is queued.
  apply_gain(buffers_[old].data(), kBufferFrames, channels_, gain_.load());
  stream_->queue(buffers_[old].data(), kBufferFrames);
  return buffers_[index_].data();
}

}  // namespace olm
