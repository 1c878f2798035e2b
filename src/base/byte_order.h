// Byte-order helpers. Every wire format and file format is read and written through these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace olm {

// Little-endian takes the first byte as the lowest: {0x34, 0x12} loads as 0x1234 here and as
// 0x3412 with load_be16.
inline uint16_t load_le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint16_t load_be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
// The first four bytes form the low half in the little-endian load and the high half in the
// big-endian one.
inline uint64_t load_le64(const uint8_t* p) { return uint64_t(load_le32(p)) | (uint64_t(load_le32(p + 4)) << 32); }
inline uint64_t load_be64(const uint8_t* p) { return (uint64_t(load_be32(p)) << 32) | uint64_t(load_be32(p + 4)); }

// Each store writes exactly the bytes its matching load reads, so storing and then loading with
// the same width and order returns the value.
inline void store_le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void store_be16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void store_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline void store_le64(uint8_t* p, uint64_t v) {
  store_le32(p, uint32_t(v));
  store_le32(p + 4, uint32_t(v >> 32));
}
// Writes the high half first, so the eight bytes run from most to least significant.
inline void store_be64(uint8_t* p, uint64_t v) {
  store_be32(p, uint32_t(v >> 32));
  store_be32(p + 4, uint32_t(v));
}

// Word arrays: n words to or from 4n bytes.
inline void load_le32_words(uint32_t* w, const uint8_t* p, size_t n) {
  // The caller supplies 4n bytes. Words keep their array order; only the bytes inside each word
  // follow the chosen order.
  for (size_t i = 0; i < n; ++i) w[i] = load_le32(p + 4 * i);
}
inline void store_le32_words(uint8_t* p, const uint32_t* w, size_t n) {
  for (size_t i = 0; i < n; ++i) store_le32(p + 4 * i, w[i]);
}
inline void load_be32_words(uint32_t* w, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) w[i] = load_be32(p + 4 * i);
}
inline void store_be32_words(uint8_t* p, const uint32_t* w, size_t n) {
  for (size_t i = 0; i < n; ++i) store_be32(p + 4 * i, w[i]);
}

}  // namespace olm
