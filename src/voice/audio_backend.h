// What the sound devices run on: a backend opens device streams by device number (-1: the
// system's default device; n: the n-th name of its capture or playback list). A stream takes the
// buffers queued to it in order, fills (capture) or plays (playback) each one and hands it back
// through the callback, on a thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace olm {

struct AudioFormat {
  unsigned rate = 96000;
  unsigned channels = 1;
};

class DeviceStreamCallback {
 public:
  virtual ~DeviceStreamCallback() = default;
  // The oldest queued buffer is done (filled or played). Called on the stream's thread.
  virtual void buffer_done() = 0;
};

class DeviceStream {
 public:
  // Stops the stream: when the destructor returns, no callback runs and no buffer is touched.
  virtual ~DeviceStream() = default;
  // Hands one buffer of `frames` frames (frames x channels samples) to the device; it stays the
  // device's until buffer_done reports it.
  virtual void queue(int16_t* samples, size_t frames) = 0;
  // Output delay of the device beyond the buffers queued to it, in milliseconds (0 if none or
  // unknown).
  virtual unsigned extra_latency_ms() const { return 0; }
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual std::vector<std::string> capture_devices() = 0;
  virtual std::vector<std::string> playback_devices() = 0;
  // Null when the device cannot be opened in this format.
  virtual std::unique_ptr<DeviceStream> open_capture(int device, AudioFormat format, DeviceStreamCallback& done) = 0;
  virtual std::unique_ptr<DeviceStream> open_playback(int device, AudioFormat format, DeviceStreamCallback& done) = 0;
};

// Device names are stored cut to this many characters.
constexpr size_t kStoredDeviceNameChars = 31;

// The device number for a stored name: the first device whose name, cut to the stored length of
// 31 characters, equals the stored name (cut the same way); -1 (the default device) when none does.
int find_device(const std::vector<std::string>& names, std::string_view stored);

}  // namespace olm
