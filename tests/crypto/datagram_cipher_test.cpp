/*
 * Tests the datagram cipher by sealing on one instance and opening on a second built from the same
 * 18-word key block. A sealed datagram carries 16 bytes of overhead, starting with a big-endian
 * payload length and a big-endian 64-bit stream position, which the tests read back. The receiver
 * accepts positions at or ahead of its own, counting skipped bytes, and refuses anything behind,
 * replayed, altered, malformed or too far ahead. Each refusal must leave position, skip count and
 * output buffer untouched.
 */
#include "crypto/datagram_cipher.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "crypto/random_pool.h"
#include "crypto/session_keys.h"
#include "base/byte_order.h"

namespace olm {
namespace {

using Bytes = std::vector<uint8_t>;

// Produces bytes i * 31 + seed, so different seeds give distinguishable plaintexts of any length.
Bytes pattern(size_t n, uint8_t seed = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + seed);
  return b;
}

// Uppercase hex, to compare with the cross-checked strings below.
std::string hex(const Bytes& b) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t v : b) {
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

// A sending and a receiving cipher on the same key block.
class CipherPair : public ::testing::Test {
 protected:
  CipherPair() {
    // Key words are 0x11111111 times 1 to 18, and both ciphers start from the same block, so rx
    // can open what tx seals.
    for (int i = 0; i < 18; ++i) key_block_[i] = 0x11111111u * uint32_t(i + 1);
    tx_.init(key_block_);
    rx_.init(key_block_);
  }
  Bytes seal(const Bytes& plain) {
    // The buffer is exactly the plaintext size plus the overhead; seal must fill all of it and
    // return that length.
    Bytes out(plain.size() + DatagramCipher::overhead);
    EXPECT_EQ(tx_.seal(out.data(), out.size(), plain.data(), plain.size()), out.size());
    return out;
  }
  // Opens and checks the plaintext; returns the length open reported.
  size_t open(const Bytes& sealed, const Bytes* expect = nullptr) {
    // Prefilled with 0xEE and sized for the largest payload, so any sealed input fits.
    Bytes out(DatagramCipher::max_payload, 0xEE);
    const size_t n = rx_.open(out.data(), out.size(), sealed.data(), sealed.size());
    if (n > 0 && expect != nullptr) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + long(n)), *expect);
    }
    if (n == 0) {
      EXPECT_EQ(out, Bytes(out.size(), 0xEE));  // a refusal writes nothing
    }
    return n;
  }
  // Expects a refusal that leaves the receiver as it was.
  void expect_refused(const Bytes& sealed) {
    // Snapshots the receiver's counters, which a refusal must not move.
    const uint64_t pos = rx_.position(), skipped = rx_.skipped();
    EXPECT_EQ(open(sealed), 0u);
    EXPECT_EQ(rx_.position(), pos);
    EXPECT_EQ(rx_.skipped(), skipped);
  }
  uint32_t key_block_[18];
  DatagramCipher tx_, rx_;
};

// Values agreed between this code and a separate implementation written from the same
// description of the cipher.
TEST_F(CipherPair, CrossCheckedSealedBytes) {
  const std::string text = "0123456789";
  const Bytes first = seal(Bytes(text.begin(), text.end()));
  // The hex begins with length 10 and position 0, and the second datagram carries length 20 and
  // position 10. Each seal advances the position by its payload length.
  EXPECT_EQ(hex(first), "0000000A0000000000000000A67CCF4C5531C2AF3179A99FA27A");
  Bytes twenty(20);
  for (int i = 0; i < 20; ++i) twenty[size_t(i)] = uint8_t(i);
  EXPECT_EQ(hex(seal(twenty)),
            "00000014000000000000000A702CB2C0E1FADBBDC3AE5199EBF2A64540B9A90A323C4EC7");
}

TEST_F(CipherPair, SkipsAheadAndRefusesWhatIsBehind) {
  const Bytes p1 = pattern(10, 1), p2 = pattern(10, 2);
  const Bytes s1 = seal(p1), s2 = seal(p2);
  // The position field at byte 4 is the sender's stream offset before this payload: 0, then 10.
  EXPECT_EQ(load_be64(s1.data() + 4), 0u);
  EXPECT_EQ(load_be64(s2.data() + 4), 10u);
  EXPECT_EQ(tx_.position(), 20u);

  // Opening the later datagram first jumps the receiver forward 10 bytes and records them as
  // skipped.
  EXPECT_EQ(open(s2, &p2), 10u);
  EXPECT_EQ(rx_.skipped(), 10u);
  EXPECT_EQ(rx_.position(), 20u);
  expect_refused(s1);  // behind
  expect_refused(s2);  // replay
}

// Skipping steps over whole blocks without producing them; the plaintext after any gap, from
// any place within a block, must still be right.
TEST_F(CipherPair, PlaintextIsRightAfterAnyGap) {
  // Leading bytes opened first put the receiver partway into the stream, so the gap starts at
  // different offsets. Gap sizes sit around 8 and 16, plus a large one.
  for (size_t lead : {0, 3, 8}) {
    for (size_t gap : {1, 4, 5, 7, 8, 9, 15, 16, 17, 64, 1000}) {
      SCOPED_TRACE(std::to_string(lead) + "/" + std::to_string(gap));
      // The fixture lives across iterations, so each round continues from the positions the
      // previous one left.
      if (lead > 0) {
        const Bytes p = pattern(lead);
        ASSERT_EQ(open(seal(p), &p), lead);
      }
      seal(pattern(gap));  // lost on the way
      const Bytes p = pattern(13, uint8_t(gap));
      const uint64_t skipped = rx_.skipped();
      ASSERT_EQ(open(seal(p), &p), 13u);
      // The lost datagram's whole length counts as skipped, and the receiver ends level with the
      // sender.
      EXPECT_EQ(rx_.skipped(), skipped + gap);
      EXPECT_EQ(rx_.position(), tx_.position());
    }
  }
}

TEST_F(CipherPair, SkipLimitIs65536) {
  // Two maximum payloads put the third datagram exactly 65536 bytes ahead, which is still
  // accepted.
  const Bytes big = pattern(DatagramCipher::max_payload);
  seal(big);
  seal(big);
  const Bytes at_limit = seal(pattern(5));
  EXPECT_EQ(load_be64(at_limit.data() + 4), 65536u);
  EXPECT_EQ(open(at_limit), 5u);
  EXPECT_EQ(rx_.skipped(), 65536u);

  // A fresh pair where the gap is 65537 bytes, one past the limit.
  DatagramCipher tx2, rx2;
  tx2.init(key_block_);
  rx2.init(key_block_);
  Bytes out(DatagramCipher::max_payload + 16);
  const Bytes one = pattern(1);
  ASSERT_EQ(tx2.seal(out.data(), out.size(), one.data(), 1), 17u);
  const Bytes first(out.begin(), out.begin() + 17);
  for (int i = 0; i < 2; ++i) tx2.seal(out.data(), out.size(), big.data(), big.size());
  ASSERT_EQ(tx2.seal(out.data(), out.size(), one.data(), 1), 17u);
  EXPECT_EQ(load_be64(out.data() + 4), 65537u);
  Bytes plain(16);
  // A datagram too far ahead is refused without moving the receiver, so the first datagram still
  // opens afterwards.
  EXPECT_EQ(rx2.open(plain.data(), plain.size(), out.data(), 17), 0u);
  EXPECT_EQ(rx2.position(), 0u);
  EXPECT_EQ(rx2.open(plain.data(), plain.size(), first.data(), first.size()), 1u);
  EXPECT_EQ(plain[0], one[0]);
}

TEST_F(CipherPair, EveryFlippedBitIsRefused) {
  const Bytes p = pattern(3);
  const Bytes sealed = seal(p);
  // 3 payload bytes plus 16 bytes of overhead.
  ASSERT_EQ(sealed.size(), 19u);
  // Flips each of the 152 bits in turn, in header, body and tag alike.
  for (size_t bit = 0; bit < 8 * sealed.size(); ++bit) {
    Bytes bad = sealed;
    bad[bit / 8] ^= uint8_t(1u << (bit % 8));
    SCOPED_TRACE(bit);
    expect_refused(bad);
  }
  // The refusals consumed nothing, so the untouched datagram still opens.
  EXPECT_EQ(open(sealed, &p), 3u);
}

TEST_F(CipherPair, PayloadSizeLimits) {
  const Bytes max = pattern(DatagramCipher::max_payload);
  const Bytes sealed = seal(max);
  // 32768 payload bytes plus 16 bytes of overhead.
  EXPECT_EQ(sealed.size(), 32784u);
  EXPECT_EQ(open(sealed, &max), 32768u);

  Bytes out(40000);
  const Bytes over = pattern(32769);
  // Refuses a payload one byte over the maximum, an empty payload, and an output buffer one byte
  // short of 10 + 16.
  EXPECT_EQ(tx_.seal(out.data(), out.size(), over.data(), over.size()), 0u);
  EXPECT_EQ(tx_.seal(out.data(), out.size(), over.data(), 0), 0u);
  EXPECT_EQ(tx_.seal(out.data(), 10 + 15, over.data(), 10), 0u);  // one byte short
  // Only the successful maximum seal advanced the sender.
  EXPECT_EQ(tx_.position(), 32768u);
}

TEST_F(CipherPair, MalformedInputsAreRefused) {
  const Bytes p = pattern(20);
  const Bytes good = seal(p);
  auto with_length = [&](uint32_t len) {
    Bytes b = good;
    store_be32(b.data(), len);
    return b;
  };
  // Covers empty and header-only input, a missing last byte, and length fields of zero, one past
  // what arrived, one past the maximum and near 2^32. The last entry is an all-zero datagram one
  // byte past the largest sealed size.
  const std::vector<Bytes> bad = {
      Bytes(),
      Bytes(good.begin(), good.begin() + 16),
      Bytes(good.begin(), good.end() - 1),  // truncated tag
      with_length(0),
      with_length(21),  // longer than what arrived
      with_length(32769),
      with_length(0xFFFFFFF0u),
      Bytes(32785, 0),  // larger than any payload
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    expect_refused(bad[i]);
  }
  // Random garbage of every small length, with a plausible length field.
  uint32_t seed = 7;
  for (size_t len = 0; len < 300; ++len) {
    Bytes junk(len);
    for (auto& b : junk) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    // Inputs of 16 bytes or more declare len - 16, so the declared size agrees with the bytes that
    // arrived; shorter ones declare their own length.
    if (len >= 4) store_be32(junk.data(), uint32_t(len >= 16 ? len - 16 : len));
    expect_refused(junk);
  }

  // A buffer too small for the plaintext is a refusal too, with nothing changed.
  Bytes small(19);
  // The 19-byte buffer is one short of the 20-byte payload.
  EXPECT_EQ(rx_.open(small.data(), small.size(), good.data(), good.size()), 0u);
  EXPECT_EQ(rx_.position(), 0u);

  // Bytes after the tag are ignored.
  Bytes longer = good;
  longer.push_back(0x55);
  // The extra byte lies past the declared length plus the overhead.
  EXPECT_EQ(open(longer, &p), 20u);
}

TEST_F(CipherPair, OpensInPlace) {
  const Bytes p = pattern(100);
  Bytes buf = seal(p);
  // Input and output share one buffer, and the plaintext comes out at its start.
  ASSERT_EQ(rx_.open(buf.data(), buf.size(), buf.data(), buf.size()), 100u);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 100), p);
}

TEST_F(CipherPair, PlaintextsAreMixedIntoThePool) {
  std::array<uint32_t, 256> before, after_seal, after_open;
  // Snapshots the pool's 256 words around seal and open; each call must change them.
  pool_read_words(before.data());
  const Bytes sealed = seal(pattern(8));
  pool_read_words(after_seal.data());
  EXPECT_NE(before, after_seal);
  open(sealed);
  pool_read_words(after_open.data());
  EXPECT_NE(after_seal, after_open);
}

TEST_F(CipherPair, ResetAndInit) {
  const Bytes p = pattern(12);
  const Bytes sealed = seal(p);
  rx_.reset();
  EXPECT_EQ(rx_.position(), 0u);
  expect_refused(sealed);  // junk keys
  // Re-init restores the keys, and the return to position 0 lets the same datagram open again.
  rx_.init(key_block_);
  EXPECT_EQ(open(sealed, &p), 12u);
  rx_.init(key_block_);  // starts over at position 0
  EXPECT_EQ(rx_.position(), 0u);
  EXPECT_EQ(rx_.skipped(), 0u);
  EXPECT_EQ(open(sealed, &p), 12u);
}

TEST(SessionKeys, ResetAndClear) {
  uint32_t block[18];
  for (int i = 0; i < 18; ++i) block[i] = uint32_t(i * 977);
  SessionKeys keys;
  // A new SessionKeys starts not established.
  EXPECT_EQ(keys.established, 0u);
  keys.send.init(block);
  keys.receive.init(block);
  keys.established = 1;
  const std::array<uint32_t, 8> fp_before = std::to_array(keys.fingerprint);

  const Bytes p = pattern(30);
  Bytes sealed(46), out(30);
  ASSERT_EQ(keys.send.seal(sealed.data(), sealed.size(), p.data(), p.size()), 46u);

  // Seeding the fast generator to 77 before reset and again before clear lets the number of words
  // each call draws be measured.
  set_fast_random_state(77);
  keys.reset();
  const uint64_t after_reset = fast_random_state();
  EXPECT_EQ(keys.established, 0u);
  EXPECT_NE(std::to_array(keys.fingerprint), fp_before);
  // After reset, the receive cipher no longer opens what the old keys sealed, and send is back at
  // position 0.
  EXPECT_EQ(keys.receive.open(out.data(), out.size(), sealed.data(), sealed.size()), 0u);
  EXPECT_EQ(keys.send.position(), 0u);

  set_fast_random_state(77);
  keys.clear();
  const uint64_t after_clear = fast_random_state();

  // Reset overwrites the fingerprint and the 18 key words of each cipher; clear overwrites the
  // key words a second time.
  uint32_t scratch[8 + 2 * 18];
  set_fast_random_state(77);
  // 44 words from seed 77 reproduce the state after reset, and 36 more reproduce the state after
  // clear, which therefore draws 80 words in all.
  fast_random_words(scratch, 8 + 2 * 18);
  EXPECT_EQ(fast_random_state(), after_reset);
  fast_random_words(scratch, 2 * 18);
  EXPECT_EQ(fast_random_state(), after_clear);
}

}  // namespace
}  // namespace olm
