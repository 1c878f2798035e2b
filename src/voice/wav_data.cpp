/*
 * Reads and writes 16-bit PCM WAV data. parse_sound_wav reads a fixed header layout strictly, and
 * parse_wav_file walks the chunks in any order. load_wav_mono reads a whole file up to
 * kMaxWavFileBytes, parses it with parse_wav_file, averages the channels into mono and passes the
 * result through resample_linear. WavWriter writes a header with a zero size at open, appends
 * little-endian samples, and rewrites the header with the real size at close, so a file is only
 * complete after close.
 */
#include "voice/wav_data.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"

namespace olm {

namespace {

bool tag_is(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

}  // namespace

std::optional<WavInfo> parse_sound_wav(const uint8_t* b, size_t size) {
  // The fixed fields read below reach offset 36, the bits-per-sample word at 34 being the last, so
  // fewer bytes are refused.
  if (!b || size < 36) return std::nullopt;
  if (!tag_is(b, "RIFF") || !tag_is(b + 8, "WAVE") || !tag_is(b + 12, "fmt ")) return std::nullopt;
  const uint32_t fmt_size = load_le32(b + 16);
  if (load_le16(b + 20) != 1 || load_le16(b + 34) != 16) return std::nullopt;
  WavInfo info;
  info.channels = load_le16(b + 22);
  info.rate = load_le32(b + 24);
  if (info.channels == 0 || info.rate == 0) return std::nullopt;
  const uint64_t riff_size = load_le32(b + 4);
  // The walk starts right after the fmt chunk, at 12 + 8 + fmt_size; with the usual fmt_size of 16
  // that is offset 36, where the data chunk of a 44-byte header sits.
  uint64_t at = 20 + uint64_t(fmt_size);
  // The riff_size >= 12 test keeps riff_size - 12 from wrapping around below zero as an unsigned
  // value.
  while (riff_size >= 12 && at < riff_size - 12) {
    if (at + 8 > size) return std::nullopt;  // the walk runs past the bytes there
    const uint64_t chunk = load_le32(b + at + 4);
    if (tag_is(b + at, "data")) {
      info.data_offset = size_t(at + 8);
      info.data_bytes = size_t(std::min<uint64_t>(chunk, size - info.data_offset));
      return info;
    }
    // No pad byte is skipped after an odd-sized chunk, unlike in parse_wav_file.
    at += 8 + chunk;
  }
  return std::nullopt;
}

std::optional<WavInfo> parse_wav_file(const uint8_t* b, size_t size) {
  if (!b || size < 12 || !tag_is(b, "RIFF") || !tag_is(b + 8, "WAVE")) return std::nullopt;
  WavInfo info;
  bool have_fmt = false;
  uint64_t at = 12;
  // The loop runs only while a whole 8-byte chunk header fits in the given bytes.
  while (at + 8 <= size) {
    const uint64_t chunk = load_le32(b + at + 4);
    const uint64_t body = at + 8;
    if (tag_is(b + at, "fmt ")) {
      // The fmt body must hold 16 bytes, since the bits-per-sample field sits at body + 14.
      if (chunk < 16 || body + 16 > size) return std::nullopt;
      const uint16_t tag = load_le16(b + body);
      const uint16_t bits = load_le16(b + body + 14);
      // WAVE_FORMAT_EXTENSIBLE (0xFFFE) with PCM samples is accepted like plain PCM.
      if ((tag != 1 && tag != 0xFFFE) || bits != 16) return std::nullopt;
      info.channels = load_le16(b + body + 2);
      info.rate = load_le32(b + body + 4);
      if (info.channels < 1 || info.channels > 8 || info.rate < 1000 || info.rate > 384000) return std::nullopt;
      have_fmt = true;
    } else if (tag_is(b + at, "data")) {
      if (!have_fmt) return std::nullopt;
      info.data_offset = size_t(body);
      info.data_bytes = size_t(std::min<uint64_t>(chunk, size - body));
      return info;
    }
    // An odd chunk size is followed by one pad byte; a 3-byte chunk at 12 puts the next header at
    // 12 + 8 + 3 + 1 = 24.
    at = body + chunk + (chunk & 1);
  }
  return std::nullopt;
}

std::vector<int16_t> resample_linear(const std::vector<int16_t>& in, unsigned from_rate, unsigned to_rate) {
  if (in.empty() || from_rate == 0 || to_rate == 0) return {};
  if (from_rate == to_rate) return in;
  // For example, 48000 samples from 48000 to 96000 per second give 96000 out. Output i = 1 then
  // has num 48000, j 0 and frac 48000, which lands halfway between in[0] and in[1].
  const size_t out_count = size_t(uint64_t(in.size()) * to_rate / from_rate);
  std::vector<int16_t> out(out_count);
  for (size_t i = 0; i < out_count; ++i) {
    const uint64_t num = uint64_t(i) * from_rate;  // position i * from / to in input samples
    const size_t j = size_t(num / to_rate);
    const uint64_t frac = num % to_rate;
    const int64_t a = in[j];
    // Past the last input sample, that sample is held rather than read beyond the end.
    const int64_t b = j + 1 < in.size() ? in[j + 1] : a;
    out[i] = int16_t(a + (b - a) * int64_t(frac) / int64_t(to_rate));
  }
  return out;
}

std::optional<std::vector<int16_t>> load_wav_mono(const std::string& path, unsigned rate) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  bool too_large = false;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    // The size is checked before appending, so no more than the limit is ever buffered.
    if (bytes.size() + n > kMaxWavFileBytes) {
      too_large = true;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  std::fclose(f);
  if (too_large) return std::nullopt;
  const auto info = parse_wav_file(bytes.data(), bytes.size());
  if (!info) return std::nullopt;
  // A trailing partial frame is dropped; for example, 10 data bytes in stereo give 2 frames.
  // Channels cannot be zero here because the parser refuses that.
  const size_t frames = info->data_bytes / (2 * info->channels);
  std::vector<int16_t> mono(frames);
  const uint8_t* p = bytes.data() + info->data_offset;
  for (size_t i = 0; i < frames; ++i) {
    int32_t sum = 0;
    for (unsigned c = 0; c < info->channels; ++c) sum += int16_t(load_le16(p + 2 * (i * info->channels + c)));
    mono[i] = int16_t(sum / int32_t(info->channels));
  }
  return resample_linear(mono, info->rate, rate);
}

std::vector<uint8_t> wav_header(unsigned channels, unsigned rate, uint32_t data_bytes) {
  std::vector<uint8_t> h(44);
  std::memcpy(h.data(), "RIFF", 4);
  store_le32(h.data() + 4, 36 + data_bytes);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  store_le32(h.data() + 16, 16);
  store_le16(h.data() + 20, 1);
  store_le16(h.data() + 22, uint16_t(channels));
  store_le32(h.data() + 24, rate);
  store_le32(h.data() + 28, rate * channels * 2);
  store_le16(h.data() + 32, uint16_t(channels * 2));
  store_le16(h.data() + 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  store_le32(h.data() + 40, data_bytes);
  return h;
}

bool WavWriter::open(const std::string& path, unsigned channels, unsigned rate) {
  // Reopening first finishes any file still open, including its header.
  close();
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return false;
  channels_ = channels;
  rate_ = rate;
  data_bytes_ = 0;
  const auto h = wav_header(channels, rate, 0);
  std::fwrite(h.data(), 1, h.size(), file_);
  return true;
}

void WavWriter::write(const int16_t* samples, size_t count) {
  if (!file_) return;
  // The limit keeps the RIFF size field, 36 + data_bytes, within 32 bits.
  constexpr uint64_t kLimit = 0xFFFFFFFFull - 44;
  if (data_bytes_ + 2 * count > kLimit) count = size_t((kLimit - data_bytes_) / 2);
  uint8_t buf[4096];
  size_t done = 0;
  while (done < count) {
    // The 4096-byte buffer takes 2048 samples per fwrite.
    const size_t part = std::min(count - done, sizeof buf / 2);
    for (size_t i = 0; i < part; ++i) store_le16(buf + 2 * i, uint16_t(samples[done + i]));
    std::fwrite(buf, 1, 2 * part, file_);
    done += part;
  }
  data_bytes_ += 2 * count;
}

bool WavWriter::close() {
  if (!file_) return false;
  const auto h = wav_header(channels_, rate_, uint32_t(data_bytes_));
  // The header is rewritten at offset 0 with the final size. A failing fclose also makes the
  // result false. Because file_ is then cleared, a second close, such as the one the destructor
  // makes, returns false and does nothing.
  bool ok = std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), file_) == h.size();
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  return ok;
}

}  // namespace olm
