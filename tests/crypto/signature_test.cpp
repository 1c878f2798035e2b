#include "crypto/signature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "crypto/prime_table.h"
#include "crypto/random_pool.h"

namespace olm {
namespace {

struct Key {
  KeyRecord record;
  BigNum x{};
};

class SignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(generate_key(alice_.record, alice_.x, prime_table_entry(11), nullptr, 0));
    ASSERT_TRUE(generate_key(bob_.record, bob_.x, prime_table_entry(12), nullptr, 0));
  }
  static BigNum block() {
    BigNum m{};
    fast_random_words(m.w, kBigNumWords);
    m.w[127] |= 0xC0000000u;  // top bits that signing clears
    return m;
  }
  static Key alice_, bob_;
};
Key SignatureTest::alice_;
Key SignatureTest::bob_;

TEST_F(SignatureTest, OpeningGivesTheMaskedBlockAcrossKeyChanges) {
  Signer signer;
  // Alice, Alice again (kept g^-1), Bob (new g^-1), Alice once more.
  for (const Key* key : {&alice_, &alice_, &bob_, &alice_}) {
    BigNum m = block();
    BigNum masked = m;
    masked.w[127] &= 0x3FFFFFFFu;
    Signature sig;
    ASSERT_TRUE(signer.sign(sig, m, key->record, key->x));
    EXPECT_EQ(m, masked);  // masked in place
    EXPECT_EQ(std::memcmp(sig.fingerprint, key->record.fingerprint, sizeof sig.fingerprint), 0);
    EXPECT_LT(compare(sig.r, key->record.p), 0);
    BigNum opened{};
    ASSERT_TRUE(open_signature(opened, sig, key->record));
    EXPECT_EQ(opened, masked);
  }
}

// Signers on several threads at once share the keys' kept inverses and power tables; more keys
// than are kept push the oldest out, and a key signed with again gets its table back.
TEST_F(SignatureTest, SignersOnSeveralThreadsAndMoreKeysThanAreKept) {
  std::vector<Key> keys(3);
  for (size_t i = 0; i < keys.size(); ++i)
    ASSERT_TRUE(generate_key(keys[i].record, keys[i].x, prime_table_entry(20 + i), nullptr, 0));
  keys.push_back(alice_);
  keys.push_back(bob_);
  std::vector<int> good(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < good.size(); ++t) {
    threads.emplace_back([&, t] {
      for (size_t round = 0; round < keys.size(); ++round) {
        const Key& key = keys[(t + round) % keys.size()];
        Signer signer;  // a fresh one, as every session context has
        BigNum m = block();
        const BigNum masked = [&] {
          BigNum c = m;
          c.w[127] &= 0x3FFFFFFFu;
          return c;
        }();
        Signature sig;
        BigNum opened{};
        if (signer.sign(sig, m, key.record, key.x) && open_signature(opened, sig, key.record) && opened == masked)
          ++good[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int g : good) EXPECT_EQ(g, int(keys.size()));
}

// With the nonce given, r and s are exactly the defined values, computed here the plain way:
// r = (g^-1)^k * m mod p and s = (k - (r mod q) * x) mod q, k and m with their top bits masked.
TEST_F(SignatureTest, GivenNonceGivesTheDefinedValues) {
  Signer signer;
  for (const Key* key : {&alice_, &bob_}) {
    const BigNum& p = key->record.p;
    BigNum q = p;
    shift_right_one(q);
    BigNum k{};
    fast_random_words(k.w, kBigNumWords);
    BigNum m = block();
    BigNum masked_k = k, masked_m = m;
    masked_k.w[127] &= 0x3FFFFFFFu;
    masked_m.w[127] &= 0x3FFFFFFFu;

    BigNum ginv{}, gk{}, r{}, u{}, v{}, s{};
    ASSERT_TRUE(mod_inverse(ginv, key->record.g, p));
    ASSERT_TRUE(mod_exp(gk, ginv, masked_k, p));
    ASSERT_TRUE(mod_mul(r, gk, masked_m, p));
    div_mod(nullptr, &u, r.w, q, kBigNumWords);
    ASSERT_TRUE(mod_mul(v, u, key->x, q));
    BigNum kk{};
    div_mod(nullptr, &kk, masked_k.w, q, kBigNumWords);  // k mod q, then (k - v) mod q
    if (compare(kk, v) < 0) add(kk, kk, q);
    sub(s, kk, v);

    Signature sig;
    ASSERT_TRUE(signer.sign_with(sig, m, key->record, key->x, k));
    EXPECT_EQ(sig.r, r);
    EXPECT_EQ(sig.s, s);
  }
}

TEST_F(SignatureTest, ThreadSignerAndFreshRandomness) {
  BigNum m = block(), m2 = m;
  Signature a, b;
  ASSERT_TRUE(sign(a, m, alice_.record, alice_.x));
  ASSERT_TRUE(sign(b, m2, alice_.record, alice_.x));
  EXPECT_NE(a.r, b.r);  // a new k each time
  BigNum opened{};
  ASSERT_TRUE(open_signature(opened, b, alice_.record));
  EXPECT_EQ(opened, m2);
}

TEST_F(SignatureTest, AlteredSignatureOrWrongKeyOpensToSomethingElse) {
  BigNum m = block();
  Signature sig;
  ASSERT_TRUE(sign(sig, m, alice_.record, alice_.x));
  struct Case {
    const char* name;
    Signature sig;
    const KeyRecord* record;
  };
  Signature r_changed = sig, s_changed = sig;
  r_changed.r.w[5] ^= 1;
  s_changed.s.w[0] ^= 1;
  const Case cases[] = {{"r changed", r_changed, &alice_.record},
                        {"s changed", s_changed, &alice_.record},
                        {"another key", sig, &bob_.record}};
  for (const Case& c : cases) {
    BigNum opened{};
    ASSERT_TRUE(open_signature(opened, c.sig, *c.record));
    EXPECT_NE(opened, m) << c.name;
  }
  // The wrong private exponent gives a signature that does not open to m.
  BigNum m2 = block();
  Signature forged;
  BigNum wrong_x = alice_.x;
  wrong_x.w[0] ^= 2;
  ASSERT_TRUE(sign(forged, m2, alice_.record, wrong_x));
  BigNum opened{};
  ASSERT_TRUE(open_signature(opened, forged, alice_.record));
  EXPECT_NE(opened, m2);
}

TEST_F(SignatureTest, RefusesUnusableRecords) {
  KeyRecord tiny = alice_.record;
  tiny.p = BigNum::from_word(3);
  BigNum m = block(), out{};
  Signature sig;
  EXPECT_FALSE(sign(sig, m, tiny, alice_.x));
  EXPECT_FALSE(open_signature(out, sig, tiny));
  KeyRecord no_inverse = alice_.record;
  no_inverse.g = BigNum{};  // 0 has no inverse
  Signer signer;
  EXPECT_FALSE(signer.sign(sig, m, no_inverse, alice_.x));
  // The signer recovers for a good key afterwards.
  ASSERT_TRUE(signer.sign(sig, m, alice_.record, alice_.x));
  ASSERT_TRUE(open_signature(out, sig, alice_.record));
  EXPECT_EQ(out, m);
}

TEST(SignatureForm, WireAndFileLayoutsRoundTripAndLengths) {
  Signature sig;
  sig.fingerprint[0] = 0x11223344u;
  sig.r = BigNum::from_word(1);
  sig.s.w[127] = 0xA1B2C3D4u;
  uint8_t wire[kSignatureBytes], file[kSignatureBytes];
  signature_to_wire(wire, sig);
  signature_to_file(file, sig);
  EXPECT_EQ(wire[0], 0x11);
  EXPECT_EQ(file[0], 0x44);
  EXPECT_EQ(wire[32 + 3], 0x01);
  EXPECT_EQ(file[32], 0x01);
  EXPECT_EQ(wire[1052], 0xA1);
  EXPECT_EQ(file[1052], 0xD4);

  Signature from_wire, from_file;
  ASSERT_TRUE(signature_from_wire(from_wire, wire, sizeof wire));
  ASSERT_TRUE(signature_from_file(from_file, file, sizeof file));
  for (const Signature* s : {&from_wire, &from_file}) {
    EXPECT_EQ(std::memcmp(s->fingerprint, sig.fingerprint, sizeof sig.fingerprint), 0);
    EXPECT_EQ(s->r, sig.r);
    EXPECT_EQ(s->s, sig.s);
  }

  Signature untouched;
  for (size_t len : {size_t(0), size_t(32), kSignatureBytes - 1, kSignatureBytes + 1, size_t(2112)}) {
    std::vector<uint8_t> buf(len + 1, 0xEE);
    EXPECT_FALSE(signature_from_wire(untouched, buf.data(), len)) << len;
    EXPECT_FALSE(signature_from_file(untouched, buf.data(), len)) << len;
  }
  EXPECT_FALSE(signature_from_wire(untouched, nullptr, kSignatureBytes));
  EXPECT_TRUE(is_zero(untouched.r));
}

}  // namespace
}  // namespace olm
