// The IDEA block cipher: 64-bit block, 128-bit key, 8 rounds plus the output transformation.
// Key and block bytes are taken in memory order as big-endian 16-bit words.
#pragma once

#include <cstdint>

namespace olm {

// The 52 encryption subkeys of one key.
struct IdeaSubkeys {
  uint16_t k[52];
};

void idea_expand_key(IdeaSubkeys& out, const uint8_t key[16]);
// Encrypts the 8-byte block in place.
void idea_encrypt(uint8_t block[8], const IdeaSubkeys& subkeys);
// Encrypts the 8-byte block in place, computing the subkeys from the key for this one use.
void idea_encrypt(uint8_t block[8], const uint8_t key[16]);

}  // namespace olm
