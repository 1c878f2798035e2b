/*
 * Cuts the data into blocks of 4n bytes and passes each block through transform, which is keyed by
 * the chaining value C and by a generator stream L; C then becomes the block xored with its
 * transformed form. wide_hash handles one call and can resume L from a saved state, so a message
 * may arrive over several calls. WideHashStream buffers arbitrary pieces into whole blocks and
 * keeps L in state_ between updates, so only finish hands process a short tail. After use, scratch
 * blocks that held data are overwritten with pool output.
 */
#include "crypto/wide_hash.h"

#include <cstring>

#include "crypto/idea.h"
#include "crypto/random_pool.h"
#include "crypto/tea_inline.h"
#include "base/byte_order.h"

namespace olm {

namespace {

constexpr size_t kMaxWidth = 128;

// The width must be even because transform pairs words and splits the block into two halves; 128
// bounds the scratch arrays on the stack.
bool width_ok(size_t n) { return n >= 8 && n <= kMaxWidth && n % 2 == 0; }

// The hash's own generator, the same step as FastRandom.
struct Stream {
  uint64_t s;
  uint32_t next() {
    // The state steps as s = 33s + constant modulo 2^64, and the output xors its two 32-bit
    // halves.
    s = s * 33 + 0x71E86A1CD2D0E1DBull;
    return uint32_t(s) ^ uint32_t(s >> 32);
  }
};

void diffuse(uint32_t* w, size_t n) {
  uint32_t t = 0;
  for (int rep = 0; rep < 16; ++rep) {
    // Each word gains the word hash of its predecessor plus a counter that keeps rising across all
    // 16 passes; the last word wraps into w[0], so a change to any word reaches every word within
    // two passes.
    for (size_t j = 0; j + 1 < n; ++j) w[j + 1] += tea::h(w[j] + t++);
    w[0] += tea::h(w[n - 1] + t++);
  }
}

// Transforms block b with c as a running round key; c is changed as well.
void transform(uint32_t* b, uint32_t* c, size_t n, Stream& l) {
  // There are n/2 rounds, so 4 for n = 8 and 64 for n = 128.
  const size_t half = n / 2;
  for (size_t r = 0; r < half; ++r) {
    for (size_t i = 0; i < half; ++i) b[i] ^= c[i];
    for (size_t i = half; i < n; ++i) b[i] ^= l.next();
    diffuse(b, n);
    for (size_t i = 0; i < half; ++i) b[i] ^= c[half + i];
    for (size_t i = half; i < n; ++i) b[i] ^= l.next();
    diffuse(b, n);
    // n is even, so every k has a partner word k + 1 for the 64-bit IDEA block.
    for (size_t k = 0; k < n; k += 2) {
      uint8_t key[16], block[8];
      store_le32(key, c[k]);
      store_le32(key + 4, c[k + 1]);
      store_le32(key + 8, l.next());
      store_le32(key + 12, l.next());
      store_le32(block, b[k]);
      store_le32(block + 4, b[k + 1]);
      idea_encrypt(block, key);
      b[k] = load_le32(block);
      b[k + 1] = load_le32(block + 4);
    }
    // Since r < n/2, 2r + 1 is at most n - 1, and each round takes a different pair of C as its
    // XXTEA key.
    const uint32_t xkey[4] = {c[2 * r], c[2 * r + 1], l.next(), l.next()};
    tea::xxtea(b, n, xkey, 66);
    // Perturbing C changes the keys of later rounds only; process overwrites C afterwards.
    for (size_t k = 0; k < n; ++k) c[k] ^= l.next();
    diffuse(c, n);
  }
}

// Hashes whole and final partial blocks of 4n bytes into c.
// b and b0 are the caller's scratch blocks (n words each); they end up holding copies of the data.
void process(uint32_t* c, size_t n, const uint8_t* p, size_t len, Stream& l, uint32_t* b, uint32_t* b0) {
  const size_t block_bytes = 4 * n;
  while (len > 0) {
    if (len >= block_bytes) {
      load_le32_words(b, p, n);
      p += block_bytes;
      len -= block_bytes;
    } else {
      // A partial block is packed little-endian with the missing bytes zero: for n = 8 and len =
      // 5, b[0] holds bytes 0 to 3, b[1] holds byte 4 alone, and b[2..7] are 0.
      for (size_t i = 0; i < n; ++i) {
        uint32_t w = 0;
        for (size_t j = 0; j < 4 && 4 * i + j < len; ++j) w |= uint32_t(p[4 * i + j]) << (8 * j);
        b[i] = w;
      }
      len = 0;
    }
    std::memcpy(b0, b, 4 * n);
    transform(b, c, n, l);
    // The old C enters the result only through the round keys.
    for (size_t i = 0; i < n; ++i) c[i] = b0[i] ^ b[i];
  }
}

}  // namespace

bool wide_hash(uint32_t* c, size_t n, const void* data, size_t len1, uint64_t total, uint64_t* saved_state,
               bool start) {
  if (c == nullptr || !width_ok(n) || (data == nullptr && len1 > 0)) return false;
  Stream l{0};
  if (start) {
    // Storing both lengths in C keeps apart messages that differ only by zero padding of the last
    // block.
    c[0] = uint32_t(len1);
    c[1] = uint32_t(total);
    for (size_t i = 2; i < n; ++i) c[i] = l.next();
  } else if (saved_state != nullptr) {
    // On a continued call without saved_state, L restarts from 0.
    l.s = *saved_state;
  }
  if (len1 > 0) {
    uint32_t b[kMaxWidth], b0[kMaxWidth];
    process(c, n, static_cast<const uint8_t*>(data), len1, l, b, b0);
    fast_random_words(b, n);
    fast_random_words(b0, n);
  }
  if (saved_state != nullptr) *saved_state = l.s;
  return true;
}

void digest256_of_bytes(uint32_t out[8], const void* data, size_t len) {
  digest256(out, data, len, len, nullptr, true);
}

void digest256_of_three(uint32_t out[8], const uint8_t a[512], const uint8_t b[512], const uint8_t c[512]) {
  uint64_t state = 0;
  // Only 512 bytes arrive per call while C[1] announces 1536, and C[0] records 512, so the result
  // differs from digest256_of_bytes over the 1536 bytes joined together.
  digest256(out, a, 512, 1536, &state, true);
  digest256(out, b, 512, 512, &state, false);
  digest256(out, c, 512, 512, &state, false);
}

WideHashStream::WideHashStream(uint32_t* c, size_t n, uint64_t total_length)
    : c_(c), n_(n), total_(total_length), ok_(c != nullptr && width_ok(n)) {
  if (!ok_) return;
  Stream l{0};
  // Both words hold the total, matching one wide_hash call with len1 = total = the whole length.
  c_[0] = uint32_t(total_length);
  c_[1] = uint32_t(total_length);
  for (size_t i = 2; i < n_; ++i) c_[i] = l.next();
  state_ = l.s;
}

WideHashStream::~WideHashStream() {
  // Both may hold copies of the data.
  fast_random_bytes(buf_, sizeof buf_);
  // b_ and b0_ hold data only once some bytes have arrived.
  if (seen_ > 0) {
    fast_random_words(b_, n_);
    fast_random_words(b0_, n_);
  }
}

bool WideHashStream::update(const void* data, size_t len) {
  // seen_ never exceeds total_, so total_ - seen_ cannot wrap; any failure leaves ok_ false for
  // good, so finish fails too.
  if (!ok_ || (data == nullptr && len > 0) || len > total_ - seen_) return ok_ = false;
  const auto* p = static_cast<const uint8_t*>(data);
  seen_ += len;
  const size_t block_bytes = 4 * n_;
  Stream l{state_};
  if (buffered_ > 0) {
    // The buffer is filled first; if it is still short, the method returns without touching L or
    // C.
    const size_t take = len < block_bytes - buffered_ ? len : block_bytes - buffered_;
    std::memcpy(buf_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    len -= take;
    if (buffered_ < block_bytes) return true;
    process(c_, n_, buf_, block_bytes, l, b_, b0_);
    buffered_ = 0;
  }
  // For example, with n = 128 (512-byte blocks) and len = 1300, 1024 bytes are hashed and 276 are
  // kept.
  const size_t whole = len - len % block_bytes;
  process(c_, n_, p, whole, l, b_, b0_);
  // The leftover is shorter than one block, which is at most 512 bytes, so it fits in buf_.
  std::memcpy(buf_, p + whole, len - whole);
  buffered_ = len - whole;
  state_ = l.s;
  return true;
}

bool WideHashStream::finish() {
  if (!ok_ || seen_ != total_) return ok_ = false;
  Stream l{state_};
  // With nothing buffered, process does nothing; for a total of 0, C keeps its initial values.
  process(c_, n_, buf_, buffered_, l, b_, b0_);
  buffered_ = 0;
  state_ = l.s;
  ok_ = false;  // finished: further updates are refused
  return true;
}

}  // namespace olm
