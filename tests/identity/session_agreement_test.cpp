/*
 * Checks the signed key agreement between a SessionInitiator and a SessionResponder, each working
 * with a password-protected KeyPair. The initiator builds a request holding g, p, A, a signature
 * and its key record. The responder checks that request and answers with B, a signature and its
 * own record, and the initiator then accepts the response. Both sides export SessionKeys whose
 * DatagramCiphers must carry frames in each direction. Alice's and Bob's keys and one prepared
 * request are made once per suite, and tests work on copy_from copies so the prepared initiator
 * itself is never consumed. The remaining tests alter bytes, lengths or the modulus and expect
 * refusal with no established session.
 */
#include "identity/session_agreement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "crypto/key_record.h"
#include "crypto/prime_table.h"
#include "crypto/session_keys.h"
#include "crypto/signature.h"
#include "crypto/wide_hash.h"
#include "identity/key_pair.h"
#include "identity/key_protection.h"

namespace olm {
namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t* bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// The name becomes UTF-16 little-endian info bytes, low byte first: u"Alice" gives
// "A\0l\0i\0c\0e\0", ten bytes. The plain exponent is wiped once it is protected.
KeyPair make_key(const std::u16string& name, const char* password) {
  KeyPair key;
  std::vector<uint8_t> info;
  for (char16_t c : name) {
    info.push_back(uint8_t(c));
    info.push_back(uint8_t(c >> 8));
  }
  BigNum x{};
  EXPECT_TRUE(generate_key(key.record, x, pick_prime(), info.data(), info.size()));
  protect_private(key.priv, x, bytes(password), std::strlen(password));
  wipe(x);
  key.loaded = true;
  return key;
}

// Seals a few bytes with one cipher and opens them with the other.
bool carries(DatagramCipher& from, DatagramCipher& to) {
  // sizeof text counts the terminating zero, 12 bytes. Success needs seal to fill exactly text
  // plus overhead, and open to return the same 12 bytes.
  const uint8_t text[] = "voice frame";
  uint8_t sealed[sizeof text + DatagramCipher::overhead];
  uint8_t opened[DatagramCipher::max_payload];
  const size_t n = from.seal(sealed, sizeof sealed, text, sizeof text);
  return n == sizeof sealed && to.open(opened, sizeof opened, sealed, n) == sizeof text &&
         std::memcmp(opened, text, sizeof text) == 0;
}

// Key pairs and the prepared request are costly: made once for the whole program.
class SessionTest : public ::testing::Test {
 protected:
  // The shared objects are heap-allocated once and freed in TearDownTestSuite; 8 is the length of
  // "alice pw".
  static void SetUpTestSuite() {
    alice_ = new KeyPair(make_key(u"Alice", "alice pw"));
    bob_ = new KeyPair(make_key(u"Bob Ünïcode", "bob pw"));
    prepared_ = new SessionInitiator;
    request_ = new Bytes(kSessionRequestBytes);
    ASSERT_EQ(prepared_->build_request(request_->data(), request_->size(), *alice_, bytes("alice pw"), 8),
              kSessionRequestBytes);
  }
  static void TearDownTestSuite() {
    delete alice_;
    delete bob_;
    delete prepared_;
    delete request_;
  }

  // Sizes the response buffer, then returns the byte count written, which is 0 when the request is
  // refused.
  static size_t answer(SessionResponder& r, const Bytes& request, Bytes& response) {
    response.assign(kSessionResponseBytes, 0);
    return r.answer_request(response.data(), response.size(), request.data(), request.size(), *bob_,
                            bytes("bob pw"), 6);
  }

  static KeyPair* alice_;
  static KeyPair* bob_;
  static SessionInitiator* prepared_;
  static Bytes* request_;
};
KeyPair* SessionTest::alice_;
KeyPair* SessionTest::bob_;
SessionInitiator* SessionTest::prepared_;
Bytes* SessionTest::request_;

TEST_F(SessionTest, TwoKeyPairsAgreeAndTheirCiphersMeet) {
  SessionResponder responder;
  Bytes response;
  ASSERT_EQ(answer(responder, *request_, response), kSessionResponseBytes);
  ASSERT_TRUE(responder.established());

  SessionInitiator initiator;
  // Works on a copy so the prepared request's secret state stays usable by later tests.
  initiator.copy_from(*prepared_);
  ASSERT_TRUE(initiator.accept_response(response.data(), response.size()));
  ASSERT_TRUE(initiator.established());

  SessionKeys at_alice, at_bob;
  ASSERT_TRUE(initiator.export_keys(at_alice));
  ASSERT_TRUE(responder.export_keys(at_bob));
  EXPECT_EQ(at_alice.established, 1u);
  EXPECT_EQ(at_bob.established, 1u);
  // Each side's fingerprint must be its peer's record fingerprint, not its own.
  EXPECT_EQ(std::memcmp(at_alice.fingerprint, bob_->record.fingerprint, 32), 0);
  EXPECT_EQ(std::memcmp(at_bob.fingerprint, alice_->record.fingerprint, 32), 0);
  EXPECT_TRUE(carries(at_alice.send, at_bob.receive));
  EXPECT_TRUE(carries(at_bob.send, at_alice.receive));
  // A second frame in the same direction must also pass, with both ciphers having already moved
  // on.
  EXPECT_TRUE(carries(at_alice.send, at_bob.receive));

  uint8_t name[kPeerInfoMaxBytes];
  ASSERT_EQ(initiator.peer_info(name, sizeof name), bob_->record.info_length);
  EXPECT_EQ(std::memcmp(name, bob_->record.info, bob_->record.info_length), 0);
  ASSERT_EQ(responder.peer_info(name, sizeof name), 10u);
  EXPECT_EQ(std::memcmp(name, "A\0l\0i\0c\0e\0", 10), 0);
  // A 4-byte buffer gets the first 4 bytes of Alice's 10-byte info.
  EXPECT_EQ(responder.peer_info(name, 4), 4u);

  // The request layout: g, p and A in BE words, then the signature and alice's record.
  uint8_t record_wire[kKeyRecordBytes];
  key_record_to_wire(record_wire, alice_->record);
  // Alice's record sits at offset 2592; p starts at 512, and bit 4095 set means a full 4096-bit
  // modulus.
  EXPECT_EQ(std::memcmp(request_->data() + 2592, record_wire, kKeyRecordBytes), 0);
  BigNum p;
  bignum_from_wire(p, request_->data() + 512);
  EXPECT_TRUE(test_bit(p, 4095));
  EXPECT_EQ(request_->data()[508] >> 6, 1);  // g's top word (the last BE word): bit 31 clear, bit 30 set
  key_record_to_wire(record_wire, bob_->record);
  // In the response, Bob's record starts at 1568.
  EXPECT_EQ(std::memcmp(response.data() + 1568, record_wire, kKeyRecordBytes), 0);

  // After clear, nothing can be exported, and export_keys resets established to 0.
  initiator.clear();
  EXPECT_FALSE(initiator.established());
  EXPECT_EQ(initiator.peer_info(name, sizeof name), 0u);
  EXPECT_FALSE(initiator.export_keys(at_alice));
  EXPECT_EQ(at_alice.established, 0u);
}

TEST_F(SessionTest, AnsweringTwiceGivesDifferentResponsesAndKeys) {
  SessionResponder first, second;
  Bytes r1, r2;
  ASSERT_EQ(answer(first, *request_, r1), kSessionResponseBytes);
  ASSERT_EQ(answer(second, *request_, r2), kSessionResponseBytes);
  // Each answer draws its own secret, so the two B values in the first 512 bytes differ.
  EXPECT_NE(Bytes(r1.begin(), r1.begin() + 512), Bytes(r2.begin(), r2.begin() + 512));
  SessionKeys k1, k2;
  first.export_keys(k1);
  second.export_keys(k2);
  // Each initiator copy accepts its own response; the second's keys do not open the first's.
  SessionInitiator i1, i2;
  i1.copy_from(*prepared_);
  i2.copy_from(*prepared_);
  ASSERT_TRUE(i1.accept_response(r1.data(), r1.size()));
  ASSERT_TRUE(i2.accept_response(r2.data(), r2.size()));
  SessionKeys a1, a2;
  i1.export_keys(a1);
  i2.export_keys(a2);
  EXPECT_TRUE(carries(a1.send, k1.receive));
  // Keys agreed through the second response must not open frames sealed for the first.
  EXPECT_FALSE(carries(a2.send, k1.receive));
}

// Every altered field the signature or the record check must catch, in a request.
TEST_F(SessionTest, AlteredRequestsAreRefused) {
  const struct {
    const char* what;
    size_t offset;
  } cases[] = {
      {"g", 100},
      {"p", 512 + 200},
      {"A", 1024 + 7},
      {"signature r", 1536 + 32 + 40},
      {"signature s", 1536 + 544 + 511},
      {"record info length", 2592 + 1},
      {"record info text", 2592 + 2 + 3},
      {"record fingerprint", 2592 + 448 + 5},
      {"record p", 2592 + 480 + 300},
      {"record y", 2592 + 1504 + 9},
  };
  for (const auto& c : cases) {
    Bytes altered = *request_;
    // Flips bit 2 of one byte inside the named field of an otherwise good request.
    altered[c.offset] ^= 0x04;
    SessionResponder responder;
    Bytes response;
    EXPECT_EQ(answer(responder, altered, response), 0u) << c.what;
    EXPECT_FALSE(responder.established()) << c.what;
    SessionKeys keys;
    // Set to 1 first so the test can see that a refused export resets it to 0.
    keys.established = 1;
    EXPECT_FALSE(responder.export_keys(keys)) << c.what;
    EXPECT_EQ(keys.established, 0u) << c.what;
  }
}

// A request for g, p and A signed by the key's owner as the exchange prescribes, whatever p is:
// what a peer with a key of its own can send.
Bytes signed_request(const KeyPair& key, const char* password, const BigNum& g, const BigNum& p, const BigNum& a) {
  // Lays the fields out at 0, 512, 1024, 1536 and 2592. The signed number holds the digest of g, A
  // and p in file form, then the fingerprint words, then 111 big-endian words of info covering
  // bytes 0..443. Its top word packs info_length << 16 with info bytes 444 and 445; for
  // info_length 10 that is 0x000A0000 plus those two bytes.
  Bytes out(kSessionRequestBytes);
  bignum_to_wire(out.data(), g);
  bignum_to_wire(out.data() + 512, p);
  bignum_to_wire(out.data() + 1024, a);
  uint8_t fg[kBigNumBytes], fa[kBigNumBytes], fp[kBigNumBytes];
  bignum_to_file(fg, g);
  bignum_to_file(fa, a);
  bignum_to_file(fp, p);
  uint32_t digest[8];
  digest256_of_three(digest, fg, fa, fp);
  BigNum m{};
  for (int i = 0; i < 8; ++i) m.w[i] = digest[i];
  for (int i = 0; i < 8; ++i) m.w[8 + i] = key.record.fingerprint[i];
  for (int i = 0; i < 111; ++i) m.w[16 + i] = load_be32(key.record.info + 4 * i);
  m.w[127] = (uint32_t(key.record.info_length) << 16) | (uint32_t(key.record.info[444]) << 8) | key.record.info[445];
  BigNum x{};
  EXPECT_TRUE(open_private(x, key.priv, bytes(password), std::strlen(password)));
  Signature sig;
  EXPECT_TRUE(sign(sig, m, key.record, x));
  wipe(x);
  signature_to_wire(out.data() + 1536, sig);
  key_record_to_wire(out.data() + 2592, key.record);
  return out;
}

// The responder computes with the request's own p: one that is not an odd number of exactly 4096
// bits (an even p would send every exponentiation down the slow division path) is refused before
// any arithmetic, even when properly signed.
TEST_F(SessionTest, RequestModulusMustBeOddOf4096Bits) {
  const BigNum table_p = pick_prime();
  BigNum g = BigNum::from_word(5), a{};
  pool_random_bignum(a);
  // Shifting right clears the top bit of the random A.
  shift_right_one(a);

  BigNum even = table_p;
  // Clearing bit 0 makes the otherwise valid prime even.
  even.w[0] &= ~1u;
  BigNum short_p = table_p;
  // Clearing bit 31 of the top word leaves 4095 bits at most. Each case is signed properly by
  // Alice, so any refusal comes from the modulus check.
  short_p.w[kBigNumWords - 1] &= 0x7FFFFFFFu;
  const struct {
    const char* what;
    BigNum p;
    bool accepted;
  } cases[] = {{"table prime", table_p, true}, {"even", even, false}, {"4095 bits", short_p, false}};
  for (const auto& c : cases) {
    SessionResponder responder;
    Bytes response;
    // answer returns nonzero only when the request is accepted.
    EXPECT_EQ(answer(responder, signed_request(*alice_, "alice pw", g, c.p, a), response) != 0, c.accepted) << c.what;
    EXPECT_EQ(responder.established(), c.accepted) << c.what;
  }
}

TEST_F(SessionTest, AlteredResponsesAreRefused) {
  SessionResponder responder;
  Bytes response;
  ASSERT_EQ(answer(responder, *request_, response), kSessionResponseBytes);
  const struct {
    const char* what;
    size_t offset;
  } cases[] = {{"B", 3},           {"signature r", 512 + 32 + 1}, {"signature s", 512 + 544 + 100},
               {"info", 1568 + 2}, {"fingerprint", 1568 + 448},    {"g", 1568 + 992 + 50}};
  for (const auto& c : cases) {
    Bytes altered = response;
    // Flips the top bit of one byte in the named field.
    altered[c.offset] ^= 0x80;
    SessionInitiator initiator;
    initiator.copy_from(*prepared_);
    EXPECT_FALSE(initiator.accept_response(altered.data(), altered.size())) << c.what;
    EXPECT_FALSE(initiator.established()) << c.what;
  }
  // A good response to another request.
  SessionInitiator other;
  Bytes other_request(kSessionRequestBytes);
  ASSERT_EQ(other.build_request(other_request.data(), other_request.size(), *alice_, bytes("alice pw"), 8),
            kSessionRequestBytes);
  // A good response is bound to the request it answers: a context holding another request refuses
  // it.
  EXPECT_FALSE(other.accept_response(response.data(), response.size()));
  // A context that never built a request.
  SessionInitiator fresh;
  // A context that never built a request has nothing to match a response against.
  EXPECT_FALSE(fresh.accept_response(response.data(), response.size()));
}

TEST_F(SessionTest, WrongLengthsAndJunkAreRefused) {
  Bytes big(2 * kSessionRequestBytes, 0);
  // A buffer that starts with a valid request is still refused when the stated length is anything
  // but kSessionRequestBytes.
  std::memcpy(big.data(), request_->data(), kSessionRequestBytes);
  for (size_t len : {size_t(0), size_t(1), size_t(36), kSessionResponseBytes, kSessionRequestBytes - 1,
                     kSessionRequestBytes + 1, big.size()}) {
    SessionResponder responder;
    Bytes out(kSessionResponseBytes);
    EXPECT_EQ(responder.answer_request(out.data(), out.size(), big.data(), len, *bob_, bytes("bob pw"), 6), 0u)
        << len;
  }
  for (size_t len : {size_t(0), size_t(16), kSessionResponseBytes - 1, kSessionResponseBytes + 1,
                     kSessionRequestBytes}) {
    SessionInitiator initiator;
    initiator.copy_from(*prepared_);
    EXPECT_FALSE(initiator.accept_response(big.data(), len)) << len;
  }
  // Junk of the right length: zero numbers, a record of zeros, random bytes.
  Bytes junk(kSessionRequestBytes, 0);
  SessionResponder responder;
  Bytes out(kSessionResponseBytes);
  EXPECT_EQ(responder.answer_request(out.data(), out.size(), junk.data(), junk.size(), *bob_, bytes("bob pw"), 6), 0u);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 131 + 7);
  EXPECT_EQ(responder.answer_request(out.data(), out.size(), junk.data(), junk.size(), *bob_, bytes("bob pw"), 6), 0u);
  SessionInitiator initiator;
  initiator.copy_from(*prepared_);
  EXPECT_FALSE(initiator.accept_response(junk.data(), kSessionResponseBytes));
  // A short output buffer.
  EXPECT_EQ(responder.answer_request(out.data(), out.size() - 1, request_->data(), request_->size(), *bob_,
                                     bytes("bob pw"), 6),
            0u);
}

TEST_F(SessionTest, WrongPasswordOrNoKeySignsNothing) {
  SessionInitiator initiator;
  Bytes out(kSessionRequestBytes);
  // Bob's password cannot open Alice's private exponent, so no request is signed.
  EXPECT_EQ(initiator.build_request(out.data(), out.size(), *alice_, bytes("bob pw"), 6), 0u);
  EXPECT_EQ(initiator.build_request(out.data(), out.size() - 1, *alice_, bytes("alice pw"), 8), 0u);
  // A copy marked not loaded is refused even with the right password.
  KeyPair unloaded = *alice_;
  unloaded.loaded = false;
  EXPECT_EQ(initiator.build_request(out.data(), out.size(), unloaded, bytes("alice pw"), 8), 0u);

  SessionResponder responder;
  Bytes response(kSessionResponseBytes);
  EXPECT_EQ(responder.answer_request(response.data(), response.size(), request_->data(), request_->size(), *bob_,
                                     bytes("alice pw"), 8),
            0u);
  EXPECT_FALSE(responder.established());
}

TEST_F(SessionTest, CopyFromItselfChangesNothing) {
  SessionInitiator initiator;
  initiator.copy_from(*prepared_);
  // Copying a context onto itself must leave it able to accept a response.
  initiator.copy_from(initiator);
  SessionResponder responder;
  Bytes response;
  ASSERT_EQ(answer(responder, *request_, response), kSessionResponseBytes);
  EXPECT_TRUE(initiator.accept_response(response.data(), response.size()));
  // The prepared context is untouched by its copies' use.
  SessionInitiator again;
  again.copy_from(*prepared_);
  // The same response is accepted again by a fresh copy, so using the earlier copy did not change
  // prepared_.
  EXPECT_TRUE(again.accept_response(response.data(), response.size()));
  EXPECT_EQ(again.peer_fingerprint(), initiator.peer_fingerprint());
}

}  // namespace
}  // namespace olm
