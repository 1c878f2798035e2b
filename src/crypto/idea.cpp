/*
 * Implements IDEA encryption: idea_expand_key derives the 52 subkeys, and idea_encrypt runs eight
 * rounds of six subkeys each, then a four-subkey output step, mixing multiplication modulo 65537,
 * addition modulo 2^16 and XOR.
 */
#include "crypto/idea.h"

#include "base/byte_order.h"

namespace olm {

namespace {

// Multiplication modulo 65537 with 0 standing for 65536, without branches on the operands.
inline uint16_t mul(uint32_t a, uint32_t b) {
  a = ((a - 1) & 0xFFFF) + 1;  // 0 -> 65536
  b = ((b - 1) & 0xFFFF) + 1;
  const uint64_t p = uint64_t(a) * b;
  int64_t r = int64_t(p & 0xFFFF) - int64_t(p >> 16);  // 2^16 = -1 (mod 65537)
  // The sign mask adds 65537 when the low half is below the high half; e.g. 65536 * 65536 = 2^32
  // gives low 0, high 65536, r = -65536 + 65537 = 1.
  r += (r >> 63) & 65537;
  return uint16_t(r);  // 65536 -> 0
}

}  // namespace

void idea_expand_key(IdeaSubkeys& out, const uint8_t key[16]) {
  uint16_t* z = out.k;
  for (int i = 0; i < 8; ++i) z[i] = load_be16(key + 2 * i);
  // Each group of eight is the 128-bit key rotated left by 25 bits from the group before.
  for (int i = 8; i < 52; ++i) {
    // Word j joins the low 7 bits of word j+1 and the top 9 bits of word j+2 of the group before,
    // indices mod 8; the branches only locate those words.
    const int j = i & 7;
    if (j < 6)
      z[i] = uint16_t((z[i - 7] << 9) | (z[i - 6] >> 7));
    else if (j == 6)
      z[i] = uint16_t((z[i - 7] << 9) | (z[i - 14] >> 7));
    else
      z[i] = uint16_t((z[i - 15] << 9) | (z[i - 14] >> 7));
  }
}

void idea_encrypt(uint8_t block[8], const IdeaSubkeys& subkeys) {
  const uint16_t* k = subkeys.k;
  uint16_t x1 = load_be16(block), x2 = load_be16(block + 2), x3 = load_be16(block + 4),
           x4 = load_be16(block + 6);
  for (int r = 0; r < 8; ++r, k += 6) {
    x1 = mul(x1, k[0]);
    x2 = uint16_t(x2 + k[1]);
    x3 = uint16_t(x3 + k[2]);
    x4 = mul(x4, k[3]);
    uint16_t t0 = mul(k[4], x1 ^ x3);
    const uint16_t t1 = mul(k[5], uint16_t(t0 + (x2 ^ x4)));
    t0 = uint16_t(t0 + t1);
    x1 ^= t1;
    x4 ^= t0;
    t0 ^= x2;
    x2 = x3 ^ t1;
    x3 = t0;
  }
  store_be16(block, mul(x1, k[0]));
  // x3 and x2 trade places here, undoing the last round's swap; k now points at subkeys 48 to 51.
  store_be16(block + 2, uint16_t(x3 + k[1]));
  store_be16(block + 4, uint16_t(x2 + k[2]));
  store_be16(block + 6, mul(x4, k[3]));
}

void idea_encrypt(uint8_t block[8], const uint8_t key[16]) {
  IdeaSubkeys sub;
  idea_expand_key(sub, key);
  idea_encrypt(block, sub);
}

}  // namespace olm
