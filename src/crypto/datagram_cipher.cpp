#include "crypto/datagram_cipher.h"

#include <cstring>

#include "crypto/random_pool.h"
#include "crypto/tea_inline.h"
#include "base/byte_order.h"

namespace olm {

DatagramCipher::DatagramCipher()
    : block_{}, block_pos_(0), counter_{}, key_{}, position_(0), skipped_(0), mac_init_{}, mac_key_{} {
  reset();
}

DatagramCipher::~DatagramCipher() {
  reset();
  // The stores above must not be dropped as dead: the object ends here.
  __asm__ volatile("" : : "r"(this) : "memory");
}

void DatagramCipher::expand_mac_key() {
  uint8_t k[16];
  store_le32_words(k, mac_key_, 4);
  idea_expand_key(mac_subkeys_, k);
}

void DatagramCipher::init(const uint32_t key_block[18]) {
  std::memcpy(mac_init_, key_block, sizeof mac_init_);
  std::memcpy(mac_key_, key_block + 2, sizeof mac_key_);
  std::memcpy(counter_, key_block + 6, sizeof counter_);
  std::memcpy(key_, key_block + 10, sizeof key_);
  position_ = 0;
  skipped_ = 0;
  block_pos_ = 0;
  expand_mac_key();
}

void DatagramCipher::wipe_keys() {
  fast_random_words(mac_init_, 2);
  fast_random_words(mac_key_, 4);
  fast_random_words(counter_, 4);
  fast_random_words(key_, 8);
  expand_mac_key();
}

void DatagramCipher::reset() {
  wipe_keys();
  position_ = 0;
  skipped_ = 0;
  block_pos_ = 0;
  std::memset(block_, 0, sizeof block_);
}

void DatagramCipher::next_block(bool want_output) {
  // Counter step: W = counter with word 0 XORed by a constant; counter = W * (2^32 - 1) mod 2^128.
  using u128 = unsigned __int128;
  const u128 w = u128(counter_[0] ^ 0xCB146FB0u) | (u128(counter_[1]) << 32) | (u128(counter_[2]) << 64) |
                 (u128(counter_[3]) << 96);
  const u128 n = (w << 32) - w;
  for (int i = 0; i < 4; ++i) counter_[i] = uint32_t(n >> (32 * i));

  // Key step: the key encrypted under the counter, XORed with itself.
  uint32_t saved[8];
  std::memcpy(saved, key_, sizeof saved);
  tea::xxtea(key_, 8, counter_, 20);
  for (int i = 0; i < 8; ++i) key_[i] ^= saved[i];

  if (!want_output) return;
  uint8_t k[16];
  store_le32_words(k, key_, 4);
  store_le32(block_, counter_[2]);
  store_le32(block_ + 4, counter_[3]);
  idea_encrypt(block_, k);
}

uint8_t DatagramCipher::next_byte() {
  if (block_pos_ == 0) next_block(true);
  const uint8_t b = block_[block_pos_];
  ++position_;
  block_pos_ = (block_pos_ + 1) & 7;
  return b;
}

void DatagramCipher::discard(uint64_t n) {
  skipped_ += n;
  position_ += n;
  // Finish the current block, step over whole blocks without encrypting them, then start the
  // block the next byte comes from.
  if (block_pos_ != 0) {
    const uint64_t left = 8 - block_pos_;
    if (n < left) {
      block_pos_ += unsigned(n);
      return;
    }
    n -= left;
    block_pos_ = 0;
  }
  while (n >= 8) {
    // None of this block's bytes is used, so its IDEA encryption is left out.
    next_block(false);
    n -= 8;
  }
  if (n > 0) {
    next_block(true);
    block_pos_ = unsigned(n);
  }
}

uint32_t DatagramCipher::tag(const uint8_t* payload, size_t len) const {
  uint32_t chain[2] = {mac_init_[0], mac_init_[1]};
  hash64(chain, payload, len);
  uint8_t b[8];
  store_le32(b, chain[0]);
  store_le32(b + 4, chain[1]);
  idea_encrypt(b, mac_subkeys_);
  return load_le32(b) + load_le32(b + 4);
}

size_t DatagramCipher::seal(uint8_t* out, size_t out_capacity, const uint8_t* data, size_t len) {
  if (out == nullptr || data == nullptr || len == 0 || len > max_payload || out_capacity < len + overhead)
    return 0;
  store_be32(out, uint32_t(len));
  store_be64(out + 4, position_);
  pool_mix(data, len);
  for (size_t i = 0; i < len; ++i) out[12 + i] = data[i] ^ next_byte();
  store_be32(out + 12 + len, tag(out, 12 + len));
  return len + overhead;
}

size_t DatagramCipher::open(uint8_t* out, size_t out_capacity, const uint8_t* in, size_t in_len) {
  if (out == nullptr || in == nullptr || in_len <= overhead || in_len > max_payload + overhead) return 0;
  const uint32_t len = load_be32(in);
  if (len == 0 || len > max_payload || in_len < size_t(len) + overhead || out_capacity < len) return 0;
  // The position test is the cheaper one, so replays and stale datagrams fail before the tag.
  const uint64_t pos = load_be64(in + 4);
  if (pos < position_ || pos - position_ > max_skip) return 0;
  if (tag(in, 12 + size_t(len)) != load_be32(in + 12 + len)) return 0;
  if (pos > position_) discard(pos - position_);
  const uint8_t* cipher = in + 12;
  for (size_t i = 0; i < len; ++i) out[i] = cipher[i] ^ next_byte();
  pool_mix(out, len);
  return len;
}

}  // namespace olm
