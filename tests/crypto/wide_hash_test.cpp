#include "crypto/wide_hash.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

namespace olm {
namespace {

using D256 = std::array<uint32_t, 8>;

struct Numbers {
  uint8_t a[512], b[512], c[512];
  Numbers() {
    for (int i = 0; i < 512; ++i) {
      a[i] = uint8_t(i * 7 + 1);
      b[i] = uint8_t(i * 11 + 2);
      c[i] = uint8_t(i * 13 + 3);
    }
  }
};

D256 of_three(const uint8_t* a, const uint8_t* b, const uint8_t* c) {
  D256 d;
  digest256_of_three(d.data(), a, b, c);
  return d;
}

// Values agreed between this code and a separate implementation written from the same
// description of the hash.
TEST(WideHash, CrossCheckedValues) {
  const Numbers n;
  EXPECT_EQ(of_three(n.a, n.b, n.c),
            (D256{0x68A4E10D, 0xB71DFACB, 0xAC96E4BE, 0xA01690C5, 0x5D18964B, 0xD4506257, 0x33564F97, 0x6CA4EE1B}));

  D256 d;
  digest256_of_bytes(d.data(), "abc", 3);
  EXPECT_EQ(d, (D256{0x8567EAA9, 0x8960BD70, 0xC6506D06, 0x69CEAA73, 0x9275E7FA, 0xA6A42446, 0x18540B63, 0xD8402A7E}));
  // No block at all: the lengths, then the generator's first outputs.
  digest256_of_bytes(d.data(), "", 0);
  EXPECT_EQ(d, (D256{0, 0, 0xA3388BC7, 0xDF63E8C5, 0x64C7BFC1, 0x17596F0A, 0x0F7400A7, 0x8584E412}));

  uint32_t k[36];
  ASSERT_TRUE(kdf1152(k, n.a, 512, 512, nullptr, true));
  EXPECT_EQ(k[0], 0xD59D8A06u);
  EXPECT_EQ(k[3], 0x2829413Au);
  EXPECT_EQ(k[32], 0x7201C34Fu);
  EXPECT_EQ(k[35], 0xE664546Du);

  std::vector<uint8_t> ab(n.a, n.a + 512);
  ab.insert(ab.end(), n.b, n.b + 100);
  uint32_t f[128];
  ASSERT_TRUE(digest4096(f, ab.data(), ab.size(), ab.size(), nullptr, true));
  EXPECT_EQ(f[0], 0xC04AD619u);
  EXPECT_EQ(f[127], 0x0DD2B444u);
}

TEST(WideHash, ChangedBytesChangeTheDigest) {
  Numbers n;
  const D256 base = of_three(n.a, n.b, n.c);
  EXPECT_EQ(of_three(n.a, n.b, n.c), base);
  // A stride of 5 reaches every byte position within a word and every block.
  std::set<D256> seen{base};
  size_t changes = 0;
  for (uint8_t* num : {n.a, n.b, n.c}) {
    for (int i = 0; i < 512; i = i + 5 > 511 && i != 511 ? 511 : i + 5) {
      num[i] ^= uint8_t(1u << (i % 8));
      seen.insert(of_three(n.a, n.b, n.c));
      ++changes;
      num[i] ^= uint8_t(1u << (i % 8));
    }
  }
  EXPECT_EQ(seen.size(), 1 + changes);
}

TEST(WideHash, OrderOfTheNumbersCounts) {
  const Numbers n;
  const std::set<D256> digests{of_three(n.a, n.b, n.c), of_three(n.a, n.c, n.b), of_three(n.b, n.a, n.c),
                               of_three(n.c, n.b, n.a)};
  EXPECT_EQ(digests.size(), 4u);
}

// Starts a hash over `total` bytes without processing any block, so that the caller can feed the
// data through continuing calls; C[0] is then set as a one-shot call over len1 bytes would.
void start_empty(uint32_t* c, size_t n, uint64_t len1, uint64_t total, uint64_t& state) {
  ASSERT_TRUE(wide_hash(c, n, nullptr, 0, total, &state, true));
  c[0] = uint32_t(len1);
}

TEST(WideHash, Kdf1152Over512BytesEndsInAZeroPaddedBlock) {
  const Numbers n;
  uint32_t once[36];
  kdf1152(once, n.a, 512, 512, nullptr, true);

  uint8_t padded[576] = {};  // four whole blocks of 144 bytes: the last has 80 data bytes
  std::copy(n.a, n.a + 512, padded);
  uint32_t c[36];
  uint64_t state = 0;
  start_empty(c, 36, 512, 512, state);
  kdf1152(c, padded, 576, 512, &state, false);
  EXPECT_TRUE(std::equal(c, c + 36, once));

  // 511 data bytes differ from 512 only in a zero byte, yet the length makes them differ.
  uint32_t shorter[36];
  kdf1152(shorter, n.a, 511, 511, nullptr, true);
  EXPECT_FALSE(std::equal(shorter, shorter + 36, once));
}

TEST(WideHash, SavedStateContinuesAcrossCalls) {
  const Numbers n;
  D256 once;
  digest256(once.data(), n.a, 512, 512, nullptr, true);  // 16 whole blocks
  D256 split;
  uint64_t state = 0;
  start_empty(split.data(), 8, 512, 512, state);
  for (int i = 0; i < 4; ++i) digest256(split.data(), n.a + 128 * i, 128, 512, &state, false);
  EXPECT_EQ(split, once);
}

TEST(WideHash, StreamMatchesOneCall) {
  const Numbers n;
  std::vector<uint8_t> data;
  for (int r = 0; r < 3; ++r) data.insert(data.end(), n.c, n.c + 512);
  data.resize(1300);
  uint32_t once[128];
  digest4096(once, data.data(), data.size(), data.size(), nullptr, true);

  for (size_t piece : {size_t(1), size_t(77), size_t(512), size_t(513), size_t(1300)}) {
    SCOPED_TRACE(piece);
    uint32_t c[128];
    WideHashStream s(c, 128, data.size());
    for (size_t off = 0; off < data.size(); off += piece)
      ASSERT_TRUE(s.update(data.data() + off, std::min(piece, data.size() - off)));
    ASSERT_TRUE(s.finish());
    EXPECT_TRUE(std::equal(c, c + 128, once));
  }
}

TEST(WideHash, RefusesBadArguments) {
  uint32_t c[128] = {};
  EXPECT_FALSE(wide_hash(c, 7, "x", 1, 1, nullptr, true));
  EXPECT_FALSE(wide_hash(c, 130, "x", 1, 1, nullptr, true));
  EXPECT_FALSE(wide_hash(nullptr, 8, "x", 1, 1, nullptr, true));
  EXPECT_FALSE(wide_hash(c, 8, nullptr, 1, 1, nullptr, true));
  EXPECT_EQ(c[0], 0u);

  uint8_t data[10] = {};
  WideHashStream longer(c, 8, 5);
  EXPECT_FALSE(longer.update(data, 6));
  EXPECT_FALSE(longer.finish());
  WideHashStream shorter(c, 8, 11);
  EXPECT_TRUE(shorter.update(data, 10));
  EXPECT_FALSE(shorter.finish());
  WideHashStream odd(c, 9, 1);
  EXPECT_FALSE(odd.update(data, 1));
}

}  // namespace
}  // namespace olm
