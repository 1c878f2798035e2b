/*
 * Checks the password protection of a private exponent. stretch_password turns a password and a
 * salt into a derived key, stretch_multiplier gives an inverse or Bezout coefficient modulo
 * kStretchModulus, and private_blocks_encrypt/decrypt scramble the exponent bytes.
 * protect_private, open_private and change_password build on these to fill and open a
 * ProtectedPrivate record. The stretching tests also expect the shared StretchTable singleton to
 * be back at identity after every call, including calls made from several threads at once.
 * ProtectTest makes its protections once per suite, and its tests only read them or work on
 * copies.
 */
#include "identity/key_protection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <thread>

#include "crypto/random_pool.h"

namespace olm {
namespace {

// Reinterprets the characters in place without copying; the terminating zero is not counted, so
// callers pass the length separately.
const uint8_t* bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// Lowercase hex, two digits per byte with the high nibble first (0xA3 gives "a3"), so EXPECT_EQ
// failures print readable values.
std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Euclid's algorithm; gcd(x, 0) is x, so gcd(0, m) is m, which the multiplier checks rely on.
uint64_t gcd(uint64_t a, uint64_t b) {
  while (b) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Widens to 128 bits so the product of two 64-bit values cannot wrap before the reduction.
uint64_t mul_mod(uint64_t a, uint64_t b, uint64_t m) { return uint64_t((unsigned __int128)a * b % m); }

// Gives the same exponent for the same seed; the mask clears the top two bits of word 127.
BigNum sample_x(uint32_t seed) {
  BigNum x{};
  for (size_t i = 0; i < kBigNumWords; ++i) x.w[i] = seed * 2654435761u + uint32_t(i) * 40503u;
  x.w[127] &= 0x3FFFFFFF;
  return x;
}

// Answers computed by a separate implementation of the stretching, salt = bytes 0..31. The 1-byte
// password is read four times per word; the 5-byte one wraps inside the second word.
TEST(StretchPassword, KnownAnswers) {
  uint8_t salt[kSaltBytes];
  // The salt is 0, 1, ..., 31, matching the bytes the known answers were computed with.
  std::iota(salt, salt + kSaltBytes, uint8_t(0));
  const struct {
    const char* password;
    const char* expected;
  } cases[] = {
      {"a", "179a8ed692f79d32dbeaa85fca32fe74e00ea6ac5093e4c7dbcd9cdea8cfbe3bb95ca8fcaddaad0f"},
      {"abcde", "f59671fb752bb813af16d15017b1e3e9a54f0c587feb3dd21341272f93ec890f7fab0d9a900226b4"},
      {"correct horse battery staple",
       "438ebe4e551699b6a4cece6b831943dc2242a448bfb13e26a25d0900f9bc4c4a19e7dc8968f6472d"},
  };
  for (const auto& c : cases) {
    uint8_t out[kDerivedKeyBytes];
    stretch_password(out, salt, bytes(c.password), std::strlen(c.password));
    EXPECT_EQ(hex(out, sizeof out), c.expected) << c.password;
    // Stretching borrows the shared table, and every call must leave it as it found it.
    EXPECT_TRUE(StretchTable::instance().is_identity()) << c.password;
  }
}

TEST(StretchPassword, EmptyPasswordIsDeterministicAndLeavesTheTableClean) {
  uint8_t salt[kSaltBytes] = {};
  uint8_t a[kDerivedKeyBytes], b[kDerivedKeyBytes];
  // A null password with length zero is a valid input and must give the same key twice.
  stretch_password(a, salt, nullptr, 0);
  stretch_password(b, salt, nullptr, 0);
  EXPECT_EQ(hex(a, sizeof a), hex(b, sizeof b));
  EXPECT_TRUE(StretchTable::instance().is_identity());
}

// Stretchings from several threads at once must give what they give alone.
TEST(StretchPassword, ConcurrentCallersDoNotDisturbEachOther) {
  uint8_t salt[kSaltBytes];
  std::iota(salt, salt + kSaltBytes, uint8_t(7));
  const char* passwords[] = {"first", "second", "third"};
  uint8_t alone[3][kDerivedKeyBytes], together[3][kDerivedKeyBytes];
  // The reference values are computed one at a time before any thread starts.
  for (int k = 0; k < 3; ++k) stretch_password(alone[k], salt, bytes(passwords[k]), std::strlen(passwords[k]));
  std::thread threads[3];
  for (int k = 0; k < 3; ++k)
    threads[k] = std::thread([&, k] {
      stretch_password(together[k], salt, bytes(passwords[k]), std::strlen(passwords[k]));
    });
  for (auto& t : threads) t.join();
  for (int k = 0; k < 3; ++k) EXPECT_EQ(hex(alone[k], kDerivedKeyBytes), hex(together[k], kDerivedKeyBytes));
  EXPECT_TRUE(StretchTable::instance().is_identity());
}

TEST(StretchMultiplier, InverseWhereItExistsAndBezoutCoefficientWhereNot) {
  // Zero has no inverse: gcd(0, m) = m, and the multiplier returned for 0 is the modulus itself.
  EXPECT_EQ(stretch_multiplier(0), kStretchModulus);
  EXPECT_EQ(stretch_multiplier(kStretchModulus), 0u);
  EXPECT_EQ(stretch_multiplier(1), 1u);
  EXPECT_EQ(stretch_multiplier(2), 0x6100e76a73614d4ull);
  // (m-1)^2 = m^2 - 2m + 1, which is 1 mod m, so m-1 is its own inverse.
  EXPECT_EQ(stretch_multiplier(kStretchModulus - 1), kStretchModulus - 1);
  // The modulus is 1907 * 1296521 * 353384149: these values have no inverse.
  EXPECT_EQ(stretch_multiplier(1907), 1u);
  EXPECT_EQ(stretch_multiplier(3814), 0xc1f4c934d42c9a9ull);
  const uint64_t values[] = {1907,       1296521,         353384149, 1907ull * 1296521, 3814,
                             123456789,  kStretchModulus - 2, 0x0C201CED00000001ull, 77};
  // For every value, x times the multiplier mod the modulus equals gcd(x, modulus): the inverse
  // when the gcd is 1, and a Bezout coefficient otherwise.
  for (uint64_t x : values) {
    const uint64_t m = stretch_multiplier(x);
    EXPECT_LT(m, kStretchModulus) << x;
    EXPECT_EQ(mul_mod(x, m, kStretchModulus), gcd(x, kStretchModulus)) << x;
  }
}

// Expected layout: encrypted bytes at 0..511, check little-endian at 512..515, salt at 516..547.
// uint8_t(511) is 0xFF, and 0x11223344 puts 0x44 first.
TEST(ProtectedPrivate, ByteLayout) {
  ProtectedPrivate part;
  for (size_t i = 0; i < kEncryptedXBytes; ++i) part.encrypted[i] = uint8_t(i);
  part.check = 0x11223344;
  for (size_t i = 0; i < kSaltBytes; ++i) part.salt[i] = uint8_t(0xA0 + i);
  uint8_t raw[kProtectedPrivateBytes];
  part.to_bytes(raw);
  EXPECT_EQ(raw[511], 0xFF);
  EXPECT_EQ(raw[512], 0x44);
  EXPECT_EQ(raw[515], 0x11);
  EXPECT_EQ(raw[516], 0xA0);
  EXPECT_EQ(raw[547], 0xA0 + 31);
  // from_bytes must rebuild exactly the record that to_bytes wrote.
  EXPECT_EQ(ProtectedPrivate::from_bytes(raw), part);
}

TEST(PrivateBlocks, DecryptInvertsEncryptAndBlocksDiffer) {
  uint8_t derived[kDerivedKeyBytes];
  for (size_t i = 0; i < kDerivedKeyBytes; ++i) derived[i] = uint8_t(3 * i + 1);
  derived[32] = 0xFF;  // counter near a carry
  uint8_t data[kEncryptedXBytes] = {};
  uint8_t copy[kEncryptedXBytes];
  // The data is all zeros, so any equal 8-byte blocks in the output would reveal the repeated
  // plaintext.
  private_blocks_encrypt(data, derived);
  // Equal plaintext blocks give different ciphertext blocks (the counter moves).
  EXPECT_NE(std::memcmp(data, data + 8, 8), 0);
  std::memcpy(copy, data, sizeof data);
  private_blocks_decrypt(data, derived);
  // Decrypting with the same derived key must give back every zero byte.
  for (uint8_t b : data) ASSERT_EQ(b, 0);
  // A one-bit change in the key must change the result, so decryption depends on the whole key.
  derived[0] ^= 1;
  private_blocks_decrypt(copy, derived);
  EXPECT_NE(hex(copy, 16), std::string(32, '0'));
}

// One stretching costs tens of milliseconds: the password tests share their protections.
class ProtectTest : public ::testing::Test {
 protected:
  // Both protections use the same exponent and password; only their freshly drawn salts differ.
  static void SetUpTestSuite() {
    x_ = sample_x(42);
    protect_private(first_, x_, bytes("secret"), 6);
    protect_private(second_, x_, bytes("secret"), 6);
  }
  static BigNum x_;
  static ProtectedPrivate first_, second_;
};
BigNum ProtectTest::x_;
ProtectedPrivate ProtectTest::first_, ProtectTest::second_;

TEST_F(ProtectTest, TwoProtectionsDifferAndBothOpen) {
  EXPECT_NE(first_.salt, second_.salt);
  EXPECT_NE(first_.encrypted, second_.encrypted);
  // The test expects the check value to stay the same when only the salt changes.
  EXPECT_EQ(first_.check, second_.check);
  for (const ProtectedPrivate* part : {&first_, &second_}) {
    BigNum x;
    ASSERT_TRUE(open_private(x, *part, bytes("secret"), 6));
    EXPECT_TRUE(x == x_);
  }
}

TEST_F(ProtectTest, WrongPasswordAndDamagedPartAreRefused) {
  BigNum x;
  EXPECT_FALSE(open_private(x, first_, bytes("Secret"), 6));
  EXPECT_FALSE(open_private(x, first_, bytes("secret!"), 7));
  EXPECT_FALSE(open_private(x, first_, bytes("secre"), 5));
  // Bits 0 and 7 are the ends of the first byte; bit 4095 is bit 7 of byte 511, the last encrypted
  // byte.
  for (size_t bit : {0u, 7u, 2000u, 4095u}) {
    ProtectedPrivate damaged = first_;
    damaged.encrypted[bit / 8] ^= uint8_t(1u << (bit % 8));
    EXPECT_FALSE(open_private(x, damaged, bytes("secret"), 6)) << bit;
  }
  ProtectedPrivate damaged = first_;
  damaged.salt[5] ^= 0x10;
  EXPECT_FALSE(open_private(x, damaged, bytes("secret"), 6));
  damaged = first_;
  damaged.check ^= 1;
  EXPECT_FALSE(open_private(x, damaged, bytes("secret"), 6));
}

TEST_F(ProtectTest, ChangePassword) {
  ProtectedPrivate part = first_;
  // A refused change must leave the record byte for byte as it was.
  EXPECT_FALSE(change_password(part, bytes("wrong"), 5, bytes("new one"), 7));
  EXPECT_EQ(part, first_);
  ASSERT_TRUE(change_password(part, bytes("secret"), 6, bytes("new one"), 7));
  EXPECT_NE(part.salt, first_.salt);
  BigNum x;
  EXPECT_FALSE(open_private(x, part, bytes("secret"), 6));
  ASSERT_TRUE(open_private(x, part, bytes("new one"), 7));
  EXPECT_TRUE(x == x_);
}

}  // namespace
}  // namespace olm
