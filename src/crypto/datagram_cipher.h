// The per-direction stream cipher that seals every datagram payload between two peers after the
// session handshake. The keystream position travels in clear with each datagram; a 32-bit tag
// guards the whole payload. The receiver refuses what lies behind its position (replays, late
// arrivals) and skips ahead over lost datagrams, up to 65536 bytes.
//
// Sealed payload, integers most significant byte first:
//   0      4  plaintext length L, 1 .. 32768
//   4      8  keystream position of the first ciphertext byte
//   12     L  ciphertext
//   12+L   4  tag
//
// Not thread-safe: the owner serialises use of each cipher.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/idea.h"

namespace olm {

class DatagramCipher {
 public:
  static constexpr size_t max_payload = 32768;
  static constexpr size_t overhead = 16;
  static constexpr size_t key_block_words = 18;
  // The furthest a datagram may lie ahead of the receiver's position.
  static constexpr uint64_t max_skip = 65536;

  // Zeroed, then reset: unusable until init.
  DatagramCipher();
  // Overwrites the key fields and the keystream block before the memory is released.
  ~DatagramCipher();
  DatagramCipher(const DatagramCipher&) = default;
  DatagramCipher& operator=(const DatagramCipher&) = default;

  // Loads a key block: words 0-1 the tag's starting chain, 2-5 the tag key, 6-9 the counter,
  // 10-17 the key. Position, skipped and the block position become 0.
  void init(const uint32_t key_block[18]);
  // Overwrites every key field with FastRandom words; position, skipped and the block position
  // become 0 and the block is zeroed.
  void reset();
  // Overwrites the key fields once more with FastRandom words (SessionKeys::clear).
  void wipe_keys();

  // Seals len bytes (1 .. max_payload) into out, which must hold len + 16 bytes
  // (out_capacity says how many it holds). Returns len + 16, or 0 with nothing changed for an
  // empty or oversized payload or a short buffer. out must not overlap data.
  size_t seal(uint8_t* out, size_t out_capacity, const uint8_t* data, size_t len);
  // Opens a sealed payload of in_len bytes. The plaintext (L <= in_len - 16 bytes) goes to out,
  // which must hold L bytes; max_payload bytes always suffice. Returns L, or 0 with nothing
  // changed (position, skipped, keystream, out) for a malformed, forged, replayed, too distant
  // payload or a short buffer. out may equal in; it must not overlap it otherwise.
  size_t open(uint8_t* out, size_t out_capacity, const uint8_t* in, size_t in_len);

  uint64_t position() const { return position_; }
  uint64_t skipped() const { return skipped_; }

 private:
  void next_block(bool want_output);
  uint8_t next_byte();
  // Moves the keystream forward by n bytes without producing them.
  void discard(uint64_t n);
  uint32_t tag(const uint8_t* payload, size_t len) const;
  void expand_mac_key();

  uint8_t block_[8];
  unsigned block_pos_;
  uint32_t counter_[4];
  uint32_t key_[8];
  uint64_t position_;
  uint64_t skipped_;
  uint32_t mac_init_[2];
  uint32_t mac_key_[4];
  IdeaSubkeys mac_subkeys_;  // kept expanded from mac_key_
};

}  // namespace olm
