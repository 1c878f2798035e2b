// The TEA-family block functions, the word hash h and the 64-bit chaining hash hash64.
#include <cstring>

#include "crypto/random_pool.h"
#include "crypto/tea_inline.h"
#include "base/byte_order.h"

namespace olm {

namespace {
constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr unsigned kXteaCycles = 66;
constexpr uint32_t kXteaFinalSum = 0xCA4D61B2u;  // 66 * delta, modulo 2^32
constexpr uint32_t kTweak = 0x0E829FF6u;
}  // namespace

uint32_t word_hash(uint32_t x) { return tea::h(x); }

void xtea66_encrypt(uint32_t block[2], const uint32_t key[4]) {
  // Runs the XTEA round pair kXteaCycles times; the key word is chosen by sum & 3 before the sum
  // advances and by (sum >> 11) & 3 after it, so the two half-steps of a cycle can use different
  // key words.
  uint32_t y = block[0], z = block[1], sum = 0;
  for (unsigned i = 0; i < kXteaCycles; ++i) {
    y += (((z << 4) ^ (z >> 5)) + z) ^ (sum + key[sum & 3]);
    sum += kDelta;
    z += (((y << 4) ^ (y >> 5)) + y) ^ (sum + key[(sum >> 11) & 3]);
  }
  block[0] = y;
  block[1] = z;
}

void xtea66_decrypt(uint32_t block[2], const uint32_t key[4]) {
  // Decryption starts from kXteaFinalSum and undoes each half-step in reverse order, so it inverts
  // xtea66_encrypt only while that constant equals kXteaCycles * kDelta modulo 2^32.
  uint32_t y = block[0], z = block[1], sum = kXteaFinalSum;
  for (unsigned i = 0; i < kXteaCycles; ++i) {
    z -= (((y << 4) ^ (y >> 5)) + y) ^ (sum + key[(sum >> 11) & 3]);
    sum -= kDelta;
    y -= (((z << 4) ^ (z >> 5)) + z) ^ (sum + key[sum & 3]);
  }
  block[0] = y;
  block[1] = z;
}

void xxtea_encrypt(uint32_t* w, size_t n, const uint32_t key[4], unsigned rounds) { tea::xxtea(w, n, key, rounds); }

void hash64(uint32_t chain[2], const void* data, size_t len) {
  // Null data or a zero length leaves the chain unchanged.
  if (data == nullptr || len == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t u = 0;
  while (len > 0) {
    uint8_t buf[8] = {};
    // A final piece shorter than 8 bytes is zero-padded, and the length is never mixed in, so
    // within one call "abc" hashes like "abc" followed by five zero bytes.
    const size_t take = len < 8 ? len : 8;
    std::memcpy(buf, p, take);
    p += take;
    len -= take;
    const uint32_t m0 = load_le32(buf), m1 = load_le32(buf + 4);
    // u1 and u2 come from a per-call block counter, so each block gets different upper key words;
    // u restarts at 0 on every call, so feeding data in two calls differs from one call.
    const uint32_t u1 = (u * 31u) ^ kTweak;
    const uint32_t u2 = (u1 * 31u) ^ kTweak;
    u = u2;
    const uint32_t key[4] = {chain[0], chain[1], u1, u2};
    uint32_t block[2] = {m0, m1};
    xtea66_encrypt(block, key);
    // The new chain is the message block xored with its encryption under a key built from the old
    // chain.
    chain[0] = m0 ^ block[0];
    chain[1] = m1 ^ block[1];
  }
}

}  // namespace olm
