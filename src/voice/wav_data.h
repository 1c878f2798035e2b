// Reading and writing 16-bit PCM WAV data: the sounds built into the program, and WAV files used
// as microphone and speaker. Every size is checked against the bytes actually there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace olm {

struct WavInfo {
  unsigned channels = 0;
  unsigned rate = 0;
  size_t data_offset = 0;  // where the samples start
  size_t data_bytes = 0;   // how many bytes of samples there are (within the given bytes)
};

// The strict reading of a built-in sound: "RIFF" at 0, "WAVE" at 8, "fmt " at 12, format tag 1,
// 16 bits per sample; channels and rate from the fmt chunk; the chunks after fmt are walked while
// their offset is below the RIFF size minus 12, without pad bytes, up to the first "data" chunk.
// Empty when any of this fails; a data chunk longer than the bytes there is cut to them.
std::optional<WavInfo> parse_sound_wav(const uint8_t* bytes, size_t size);

// The tolerant reading of a WAV file: chunks in any order (with pad bytes), PCM 16-bit, 1 to 8
// channels, 1000 to 384000 samples per second.
std::optional<WavInfo> parse_wav_file(const uint8_t* bytes, size_t size);

// Largest WAV file read as a microphone.
constexpr size_t kMaxWavFileBytes = 256u << 20;

// Reads a WAV file and turns it into mono at `rate` (channels averaged, linear interpolation
// between samples). Empty when the file is missing, too large or not 16-bit PCM WAV.
std::optional<std::vector<int16_t>> load_wav_mono(const std::string& path, unsigned rate);

// Resamples mono samples from one rate to another by linear interpolation.
std::vector<int16_t> resample_linear(const std::vector<int16_t>& in, unsigned from_rate, unsigned to_rate);

// The 44-byte header of a 16-bit PCM WAV with the given data size.
std::vector<uint8_t> wav_header(unsigned channels, unsigned rate, uint32_t data_bytes);

// Writes a 16-bit PCM WAV file as samples arrive; the sizes in the header are written at close().
class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter() { close(); }
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool open(const std::string& path, unsigned channels, unsigned rate);
  // Stops growing at 4 GiB minus the header; later samples are not written.
  void write(const int16_t* samples, size_t count);
  bool close();
  bool is_open() const { return file_ != nullptr; }

 private:
  std::FILE* file_ = nullptr;
  unsigned channels_ = 1, rate_ = 0;
  uint64_t data_bytes_ = 0;
};

}  // namespace olm
