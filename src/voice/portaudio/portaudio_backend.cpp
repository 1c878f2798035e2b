/*
 * Connects the audio layer to PortAudio. The backend initialises the library, turns a device
 * number into a PortAudio index, and opens one-way 16-bit interleaved streams in callback mode.
 * Each PortAudioStream keeps a queue of caller-owned buffers. On PortAudio's callback thread,
 * work() copies audio into or out of those buffers under lock_, then reports each finished buffer
 * through done_ after releasing the lock. Buffers can be queued any time after open(). The
 * destructor aborts the stream before closing it.
 */
#include "voice/portaudio/portaudio_backend.h"

#include <portaudio.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

namespace olm {

namespace {

// One PortAudio stream in callback mode. The callback fills (capture) or plays (playback) the
// queued buffers in order and reports each as done when it is complete; without a queued buffer
// the input is dropped or silence is played.
class PortAudioStream final : public DeviceStream {
 public:
  // done_ is held by reference, so the callback object must outlive the stream.
  PortAudioStream(bool capture, AudioFormat format, DeviceStreamCallback& done)
      : capture_(capture), format_(format), done_(done) {}

  ~PortAudioStream() override {
    // A stream that failed to open keeps stream_ null, so there is nothing to stop.
    if (!stream_) return;
    // Abort waits for a running callback to return; no callback runs after it.
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
  }

  // pa_device is a PortAudio index from pa_index(). The stream gets only an input or only an
  // output side. Frames per buffer are left to PortAudio, so callback sizes vary and work() lets a
  // buffer span several callbacks. Returns false with stream_ null on failure.
  bool open(int pa_device) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(pa_device);
    if (!info) return false;
    PaStreamParameters p{};
    p.device = pa_device;
    p.channelCount = int(format_.channels);
    p.sampleFormat = paInt16;
    p.suggestedLatency = capture_ ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
    const PaError e = Pa_OpenStream(&stream_, capture_ ? &p : nullptr, capture_ ? nullptr : &p, double(format_.rate),
                                    paFramesPerBufferUnspecified, paClipOff, &PortAudioStream::callback, this);
    if (e != paNoError) {
      // Null so the destructor leaves alone a stream that was never opened.
      stream_ = nullptr;
      return false;
    }
    if (Pa_StartStream(stream_) != paNoError) {
      // The stream opened but would not start, so it is closed here rather than left behind.
      Pa_CloseStream(stream_);
      stream_ = nullptr;
      return false;
    }
    return true;
  }

  // Only pointers are kept: the caller must keep each buffer valid until its buffer_done().
  // Buffers complete in the order they were queued.
  void queue(int16_t* samples, size_t frames) override {
    std::lock_guard g(lock_);
    queued_.push_back({samples, frames});
  }

  unsigned extra_latency_ms() const override {
    if (capture_ || !stream_) return 0;
    const PaStreamInfo* info = Pa_GetStreamInfo(stream_);
    // Playback latency in whole milliseconds, truncated and never negative: 0.0213 s gives 21.
    return info ? unsigned(std::max(0.0, info->outputLatency) * 1000.0) : 0;
  }

 private:
  struct Buffer {
    int16_t* samples;
    size_t frames;
  };

  // Always returns paContinue, so the stream runs until the destructor aborts it.
  static int callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* self) {
    static_cast<PortAudioStream*>(self)->work(static_cast<const int16_t*>(input), static_cast<int16_t*>(output),
                                             size_t(frames));
    return paContinue;
  }

  // offset_ carries progress through the front buffer from one callback to the next. With 512
  // frames and a 1920-frame front buffer at offset 1536: n = 384 finishes that buffer, the next
  // buffer takes 128 frames, and offset_ ends at 128. Byte counts are frames × ch × 2 bytes per
  // int16 sample.
  void work(const int16_t* in, int16_t* out, size_t frames) {
    const size_t ch = format_.channels;
    size_t done_buffers = 0;
    {
      std::lock_guard g(lock_);
      size_t at = 0;
      while (at < frames) {
        if (queued_.empty()) {
          // Playback plays silence for the frames no buffer covers; capture just drops them.
          if (out) std::memset(out + at * ch, 0, (frames - at) * ch * 2);
          break;
        }
        Buffer& b = queued_.front();
        const size_t n = std::min(frames - at, b.frames - offset_);
        if (capture_ && in) std::memcpy(b.samples + offset_ * ch, in + at * ch, n * ch * 2);
        // When no input data arrives, capture writes zeros so the buffer still moves toward
        // completion.
        if (capture_ && !in) std::memset(b.samples + offset_ * ch, 0, n * ch * 2);
        if (!capture_) std::memcpy(out + at * ch, b.samples + offset_ * ch, n * ch * 2);
        at += n;
        offset_ += n;
        if (offset_ == b.frames) {
          queued_.pop_front();
          offset_ = 0;
          ++done_buffers;
        }
      }
    }
    // Reported after lock_ is released, so a buffer_done() that queues again does not block on the
    // same mutex.
    for (size_t i = 0; i < done_buffers; ++i) done_.buffer_done();
  }

  const bool capture_;
  const AudioFormat format_;
  DeviceStreamCallback& done_;
  PaStream* stream_ = nullptr;
  std::mutex lock_;  // guards queued_ and offset_
  std::deque<Buffer> queued_;
  size_t offset_ = 0;  // frames of the front buffer already done
};

}  // namespace

// ok_ gates every other method, and Pa_Terminate runs only after a successful Pa_Initialize.
PortAudioBackend::PortAudioBackend() { ok_ = Pa_Initialize() == paNoError; }

PortAudioBackend::~PortAudioBackend() {
  if (ok_) Pa_Terminate();
}

// device counts only devices of the wanted direction, in PortAudio order. With 0 output-only, 1
// input and 2 input, capture device 1 maps to index 2. This keeps the numbers matching the list
// positions.
int PortAudioBackend::pa_index(int device, bool input) const {
  if (!ok_) return -1;
  if (device < 0) {
    const PaDeviceIndex d = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    return d == paNoDevice ? -1 : int(d);
  }
  const int count = Pa_GetDeviceCount();
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (!info || (input ? info->maxInputChannels : info->maxOutputChannels) <= 0) continue;
    if (n++ == device) return i;
  }
  return -1;
}

std::vector<std::string> PortAudioBackend::capture_devices() {
  std::vector<std::string> out;
  if (!ok_) return out;
  const int count = Pa_GetDeviceCount();
  for (int i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    // A null name still takes a slot, as an empty string, so list positions line up with
    // pa_index().
    if (info && info->maxInputChannels > 0) out.emplace_back(info->name ? info->name : "");
  }
  return out;
}

std::vector<std::string> PortAudioBackend::playback_devices() {
  std::vector<std::string> out;
  if (!ok_) return out;
  const int count = Pa_GetDeviceCount();
  for (int i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info && info->maxOutputChannels > 0) out.emplace_back(info->name ? info->name : "");
  }
  return out;
}

// If the device does not resolve, or the stream does not open, the result is null. A failed stream
// is destroyed with stream_ null.
std::unique_ptr<DeviceStream> PortAudioBackend::open_capture(int device, AudioFormat format,
                                                             DeviceStreamCallback& done) {
  const int pa = pa_index(device, true);
  if (pa < 0) return nullptr;
  auto s = std::make_unique<PortAudioStream>(true, format, done);
  if (!s->open(pa)) return nullptr;
  return s;
}

std::unique_ptr<DeviceStream> PortAudioBackend::open_playback(int device, AudioFormat format,
                                                              DeviceStreamCallback& done) {
  const int pa = pa_index(device, false);
  if (pa < 0) return nullptr;
  auto s = std::make_unique<PortAudioStream>(false, format, done);
  if (!s->open(pa)) return nullptr;
  return s;
}

}  // namespace olm
