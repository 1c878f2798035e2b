// The forms of key generation, signing and private-key protection that take their random draws
// from the caller give the same result for the same draws, and their results still check and open.
#include <gtest/gtest.h>

#include "crypto/key_record.h"
#include "crypto/prime_table.h"
#include "crypto/signature.h"
#include "identity/key_protection.h"

namespace olm {
namespace {

// A fixed sequence of numbers below 2^4094.
std::function<void(BigNum&)> counter_draw() {
  return [n = 0u](BigNum& out) mutable {
    out = BigNum{};
    for (size_t i = 0; i < kBigNumWords; ++i) out.w[i] = 0x9E3779B9u * (++n) + uint32_t(i);
    out.w[kBigNumWords - 1] &= 0x3FFFFFFFu;
  };
}

TEST(RandomDrawSeams, SameDrawsGiveTheSameKeySignatureAndProtectedPart) {
  const BigNum& p = prime_table_entry(3);
  const uint8_t info[4] = {'A', 0, 'l', 0};
  KeyRecord r1, r2;
  BigNum x1, x2;
  ASSERT_TRUE(generate_key_with(r1, x1, p, info, 4, counter_draw()));
  ASSERT_TRUE(generate_key_with(r2, x2, p, info, 4, counter_draw()));
  EXPECT_EQ(compare(x1, x2), 0);
  EXPECT_EQ(compare(r1.y, r2.y), 0);
  EXPECT_TRUE(check_record(r1));

  BigNum k;
  counter_draw()(k);
  BigNum m1 = BigNum::from_word(12345), m2 = m1;
  Signer signer;
  Signature s1, s2;
  ASSERT_TRUE(signer.sign_with(s1, m1, r1, x1, k));
  ASSERT_TRUE(signer.sign_with(s2, m2, r1, x1, k));
  EXPECT_EQ(compare(s1.r, s2.r), 0);
  EXPECT_EQ(compare(s1.s, s2.s), 0);
  BigNum opened;
  ASSERT_TRUE(open_signature(opened, s1, r1));
  EXPECT_EQ(compare(opened, BigNum::from_word(12345)), 0);

  std::array<uint8_t, kSaltBytes> salt{};
  for (size_t i = 0; i < salt.size(); ++i) salt[i] = uint8_t(i * 7);
  ProtectedPrivate a, b;
  protect_private_with_salt(a, x1, reinterpret_cast<const uint8_t*>("pw"), 2, salt);
  protect_private_with_salt(b, x1, reinterpret_cast<const uint8_t*>("pw"), 2, salt);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.salt, salt);
  BigNum back;
  ASSERT_TRUE(open_private(back, a, reinterpret_cast<const uint8_t*>("pw"), 2));
  EXPECT_EQ(compare(back, x1), 0);
}

}  // namespace
}  // namespace olm
