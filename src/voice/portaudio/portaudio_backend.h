// Real sound devices through PortAudio. The device lists hold the names PortAudio reports, for
// the devices that can record (capture list) or play (playback list), in PortAudio's order; -1 is
// PortAudio's default input or output device.
#pragma once

#include "voice/audio_backend.h"

namespace olm {

class PortAudioBackend final : public AudioBackend {
 public:
  // Initialises PortAudio for the lifetime of the object; ok() tells whether that worked (when it
  // did not, the lists are empty and no device opens).
  PortAudioBackend();
  ~PortAudioBackend() override;
  PortAudioBackend(const PortAudioBackend&) = delete;
  PortAudioBackend& operator=(const PortAudioBackend&) = delete;

  bool ok() const { return ok_; }
  std::vector<std::string> capture_devices() override;
  std::vector<std::string> playback_devices() override;
  std::unique_ptr<DeviceStream> open_capture(int device, AudioFormat format, DeviceStreamCallback& done) override;
  std::unique_ptr<DeviceStream> open_playback(int device, AudioFormat format, DeviceStreamCallback& done) override;

 private:
  // PortAudio's index of the n-th device that can record (input) or play; its default for -1;
  // -1 when there is none.
  int pa_index(int device, bool input) const;

  bool ok_ = false;
};

}  // namespace olm
