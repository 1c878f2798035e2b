/*
 * Checks the block cipher's encryption against fixed key, plaintext and ciphertext triples through
 * both entry points. One call passes the raw 16-byte key to idea_encrypt; the other expands
 * subkeys first with idea_expand_key. Both must give the expected 8-byte result.
 */
#include "crypto/idea.h"

#include <gtest/gtest.h>

#include <string>

namespace olm {
namespace {

void from_hex(const std::string& hex, uint8_t* out) {
  // Each pair of hex digits becomes one byte, so out must hold hex.size() / 2 bytes.
  for (size_t i = 0; i < hex.size() / 2; ++i) out[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
}

std::string to_hex(const uint8_t* p, size_t n) {
  // Uppercase digits, to match the expected strings.
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Published test vectors of the standard cipher.
TEST(Idea, PublishedVectors) {
  struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Vector vectors[] = {
      {"00010002000300040005000600070008", "0000000100020003", "11FBED2B01986DE5"},
      {"80000000000000000000000000000000", "0000000000000000", "B1F5F7F87901370F"},
      {"00000000000000000000000000000000", "8000000000000000", "8001000180008000"},
      {"00000000000000000000000000000000", "0000000000000000", "0001000100000000"},
      {"2BD6459F82C5B300952C49104881FF48", "F129A6601EF62A47", "EA024714AD5C4D84"},
      // NESSIE set 1, vector 127.
      {"00000000000000000000000000000001", "0000000000000000", "C57ADBDE27BC26CF"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.key);
    uint8_t key[16], block[8];
    from_hex(v.key, key);
    from_hex(v.plain, block);
    idea_encrypt(block, key);
    EXPECT_EQ(to_hex(block, 8), v.cipher);

    IdeaSubkeys sub;
    idea_expand_key(sub, key);
    // Reloads the plaintext, since the first call encrypted block in place.
    from_hex(v.plain, block);
    idea_encrypt(block, sub);
    EXPECT_EQ(to_hex(block, 8), v.cipher);
  }
}

}  // namespace
}  // namespace olm
