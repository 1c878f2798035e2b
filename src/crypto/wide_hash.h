// The wide hash: one construction at three widths (8, 36 and 128 words) built from the word hash,
// IDEA and XXTEA. The caller owns the chaining value C, which holds the digest on return.
#pragma once

#include <cstddef>
#include <cstdint>

namespace olm {

// One call over len1 bytes with width n words (n even, 8 <= n <= 128).
//  start = true:  C[0] = len1, C[1] = total (both modulo 2^32), the generator L starts at 0 and
//                 C[2..n-1] are its first n-2 outputs; saved_state is not read.
//  start = false: C keeps what the previous call left; L is loaded from saved_state if given.
// If saved_state is given, L is stored into it at the end.
// Returns false (C untouched) for an unsupported width or a null C, or null data with len1 > 0.
bool wide_hash(uint32_t* c, size_t n, const void* data, size_t len1, uint64_t total, uint64_t* saved_state,
               bool start);

// The three instances.
inline bool digest256(uint32_t c[8], const void* data, size_t len1, uint64_t total, uint64_t* saved_state,
                      bool start) {
  return wide_hash(c, 8, data, len1, total, saved_state, start);
}
inline bool kdf1152(uint32_t c[36], const void* data, size_t len1, uint64_t total, uint64_t* saved_state,
                    bool start) {
  return wide_hash(c, 36, data, len1, total, saved_state, start);
}
inline bool digest4096(uint32_t c[128], const void* data, size_t len1, uint64_t total, uint64_t* saved_state,
                       bool start) {
  return wide_hash(c, 128, data, len1, total, saved_state, start);
}

// One-shot digest256 of a byte string (len1 = total = len, no saved state).
void digest256_of_bytes(uint32_t out[8], const void* data, size_t len);
// The digest of three 512-byte numbers a, b, c, in that order (key fingerprints, handshakes).
void digest256_of_three(uint32_t out[8], const uint8_t a[512], const uint8_t b[512], const uint8_t c[512]);

// A digest4096 (or any width) over data that arrives in pieces, for files too large to hold at
// once. Gives the same digest as one call with start = true and len1 = total = the whole length.
class WideHashStream {
 public:
  // c must stay valid until finish(); n as for wide_hash.
  WideHashStream(uint32_t* c, size_t n, uint64_t total_length);
  ~WideHashStream();
  WideHashStream(const WideHashStream&) = delete;
  WideHashStream& operator=(const WideHashStream&) = delete;
  // False once more bytes arrive than announced, or for an unsupported width.
  bool update(const void* data, size_t len);
  // Hashes what is buffered; false if fewer or more bytes arrived than announced.
  bool finish();

 private:
  uint32_t* c_;
  size_t n_;
  uint64_t total_;
  uint64_t seen_ = 0;
  uint64_t state_ = 0;
  size_t buffered_ = 0;
  bool ok_;
  uint8_t buf_[512];
  uint32_t b_[128];
  uint32_t b0_[128];
};

}  // namespace olm
