/*
 * Tests key generation, the record check, the wire form and the fingerprint. A suite fixture
 * generates one key from table entry 7 once and keeps the record and secret exponent in static
 * members. The first test recomputes y = g^x mod p from them. The tamper test copies the record
 * for each case, changes one thing and asks check_record for a verdict. The remaining tests build
 * their own records, so they do not depend on the fixture.
 */
#include "crypto/key_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "crypto/mod_context.h"
#include "crypto/prime_table.h"
#include "crypto/wide_hash.h"

namespace olm {
namespace {

class KeyRecordTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Four characters stored as 16-bit little-endian units, eight bytes in all, which is why the
    // first test expects info_length 8, 'A' at byte 0 and a zero at byte 8.
    const uint8_t name[] = {'A', 0, 'n', 0, 'n', 0, 'a', 0};
    ASSERT_TRUE(generate_key(record_, x_, prime_table_entry(7), name, sizeof name));
  }
  static KeyRecord record_;
  static BigNum x_;
};
KeyRecord KeyRecordTest::record_;
BigNum KeyRecordTest::x_;

// Recomputes the fingerprint over g, y and p after a case changes them, so check_record judges the
// new value rather than a stale fingerprint.
void refresh_fingerprint(KeyRecord& r) { fingerprint(r.fingerprint, r.g, r.y, r.p); }

TEST_F(KeyRecordTest, GeneratedKeyIsConsistentAndPassesTheCheck) {
  const KeyRecord& r = record_;
  EXPECT_EQ(r.p, prime_table_entry(7));
  EXPECT_GT(compare(r.g, BigNum::from_word(2)), 0);
  EXPECT_EQ(x_.w[127] >> 30, 0u);  // x < 2^4094
  BigNum y{};
  ASSERT_TRUE(mod_exp(y, r.g, x_, r.p));
  EXPECT_EQ(y, r.y);
  EXPECT_EQ(r.info_length, 8);
  EXPECT_EQ(r.info[0], 'A');
  EXPECT_EQ(r.info[8], 0);
  EXPECT_TRUE(check_record(r));
}

TEST_F(KeyRecordTest, InfoLengthIsTakenAsSixteenBitsAndCappedAt446) {
  std::vector<uint8_t> info(70000, 'x');
  struct Case {
    size_t length;
    bool null_info;
    uint16_t expected;
  };
  // The length is kept modulo 65536 and then capped at 446: 65536 gives 0, 65537 gives 1 and 447
  // gives 446. A null info pointer gives 0 whatever the length.
  const Case cases[] = {{0, false, 0}, {1, false, 1}, {446, false, 446}, {447, false, 446},
                        {65536, false, 0}, {65537, false, 1}, {10, true, 0}};
  for (const Case& c : cases) {
    KeyRecord r;
    BigNum x{};
    ASSERT_TRUE(generate_key(r, x, prime_table_entry(0), c.null_info ? nullptr : info.data(), c.length));
    EXPECT_EQ(r.info_length, c.expected) << c.length;
    EXPECT_TRUE(check_record(r)) << c.length;
  }
}

TEST_F(KeyRecordTest, EachSingleTamperFailsTheCheck) {
  const BigNum& p = record_.p;
  auto minus = [](const BigNum& a, uint32_t v) {
    BigNum r{};
    sub(r, a, BigNum::from_word(v));
    return r;
  };
  struct Case {
    const char* name;
    std::function<void(KeyRecord&)> tamper;
    bool expected;
  };
  // Cases that change g or p refresh the fingerprint, so only the value itself decides. The y case
  // leaves the fingerprint stale and fails on it.
  const std::vector<Case> cases = {
      {"unchanged", [](KeyRecord&) {}, true},
      {"fingerprint word", [](KeyRecord& r) { r.fingerprint[3] ^= 1; }, false},
      {"y without a new fingerprint", [](KeyRecord& r) { r.y.w[0] ^= 1; }, false},
      {"info byte after the length", [](KeyRecord& r) { r.info[445] = 1; }, false},
      {"info length 447", [](KeyRecord& r) { r.info_length = 447; }, false},
      {"info length 446 with full info", [](KeyRecord& r) {
         // With the length at the cap there are no bytes past it, so any content passes.
         std::memset(r.info, 'z', kKeyInfoBytes);
         r.info_length = 446;
       }, true},
      {"g = 2", [](KeyRecord& r) { r.g = BigNum::from_word(2); refresh_fingerprint(r); }, false},
      {"g = 4 (a square)", [](KeyRecord& r) { r.g = BigNum::from_word(4); refresh_fingerprint(r); }, true},
      {"g = p", [&](KeyRecord& r) { r.g = p; refresh_fingerprint(r); }, false},
      {"g = p - 1 (order 2)", [&](KeyRecord& r) { r.g = minus(p, 1); refresh_fingerprint(r); }, true},
      {"g = p - 4 (a non-square)", [&](KeyRecord& r) { r.g = minus(p, 4); refresh_fingerprint(r); }, false},
      {"p without its top bit", [](KeyRecord& r) {
         r.p.w[127] &= 0x7FFFFFFFu;
         r.g = BigNum::from_word(9);
         refresh_fingerprint(r);
       }, false},
      {"p = 1 mod 4", [&](KeyRecord& r) {
         // Table primes are 3 mod 4, so p - 2 is 1 mod 4.
         r.p = minus(p, 2);
         r.g = BigNum::from_word(9);
         refresh_fingerprint(r);
       }, false},
  };
  for (const Case& c : cases) {
    KeyRecord r = record_;
    c.tamper(r);
    EXPECT_EQ(check_record(r), c.expected) << c.name;
  }
}

TEST(KeyRecordForm, WireLayoutRoundTripAndLengths) {
  KeyRecord r;
  r.info_length = 0x0201;
  r.info[0] = 0xAA;
  r.info[445] = 0xBB;
  r.fingerprint[0] = 0x11223344u;
  r.fingerprint[7] = 0x55667788u;
  r.p = BigNum::from_word(1);
  r.g.w[127] = 0x01020304u;
  r.y.w[0] = 0xA0B0C0D0u;
  // The checks below trace this layout: info_length big-endian at 0-1 and info at 2-447. Eight
  // big-endian fingerprint words sit at 448-479. Then p, g and y take 512 bytes each from 480, 992
  // and 1504, word 0 first and each word big-endian.
  uint8_t wire[kKeyRecordBytes];
  key_record_to_wire(wire, r);
  EXPECT_EQ(wire[0], 0x02);
  EXPECT_EQ(wire[1], 0x01);
  EXPECT_EQ(wire[2], 0xAA);
  EXPECT_EQ(wire[447], 0xBB);
  EXPECT_EQ(wire[448], 0x11);
  EXPECT_EQ(wire[451], 0x44);
  EXPECT_EQ(wire[476], 0x55);
  EXPECT_EQ(wire[483], 0x01);  // p = 1: word 0 first, big-endian
  EXPECT_EQ(wire[992 + 508], 0x01);
  EXPECT_EQ(wire[992 + 511], 0x04);
  EXPECT_EQ(wire[1504], 0xA0);

  KeyRecord back;
  // Reading back and writing again gives the same bytes, even with the oversized length 513.
  ASSERT_TRUE(key_record_from_wire(back, wire, sizeof wire));
  uint8_t again[kKeyRecordBytes];
  key_record_to_wire(again, back);
  EXPECT_EQ(std::memcmp(wire, again, sizeof wire), 0);
  EXPECT_EQ(back.info_size(), 446u);  // 513 is bounded by the field

  KeyRecord untouched;
  // Any length other than kKeyRecordBytes is refused. The buffer is one byte longer than len, so
  // data() is valid even for 0.
  for (size_t len : {size_t(0), size_t(1), kKeyRecordBytes - 1, kKeyRecordBytes + 1, size_t(4096)}) {
    std::vector<uint8_t> buf(len + 1, 0xFF);
    EXPECT_FALSE(key_record_from_wire(untouched, buf.data(), len)) << len;
  }
  EXPECT_FALSE(key_record_from_wire(untouched, nullptr, kKeyRecordBytes));
  // Refused inputs leave info_length at the 0 it started with.
  EXPECT_EQ(untouched.info_length, 0);
}

TEST(KeyRecordForm, FingerprintOrderAndText) {
  const BigNum g = BigNum::from_word(5), y = BigNum::from_word(7), p = prime_table_entry(1);
  uint32_t fp[8], swapped[8], expected[8];
  fingerprint(fp, g, y, p);
  fingerprint(swapped, y, g, p);
  uint8_t bg[512], by[512], bp[512];
  bignum_to_file(bg, g);
  bignum_to_file(by, y);
  bignum_to_file(bp, p);
  // The fingerprint is the three-part digest of g, y and p, each in its 512-byte file form and in
  // that order, so swapping g and y changes it.
  digest256_of_three(expected, bg, by, bp);
  EXPECT_EQ(std::memcmp(fp, expected, sizeof fp), 0);
  EXPECT_NE(std::memcmp(fp, swapped, sizeof fp), 0);

  const uint32_t words[8] = {0x0000ABCDu, 1, 0xFFFFFFFFu, 0x12345678u, 0, 0xDEADBEEFu, 0x80000000u, 9};
  // Each word is written as eight zero-padded uppercase hex digits, in array order, separated by
  // single spaces.
  EXPECT_EQ(fingerprint_text(words), "0000ABCD 00000001 FFFFFFFF 12345678 00000000 DEADBEEF 80000000 00000009");
}

TEST(KeyRecordForm, GenerateRefusesTinyModulus) {
  KeyRecord r;
  BigNum x{};
  // Moduli 0, 1, 3 and 4 are refused, while 23 is accepted and generation returns.
  for (uint32_t p : {0u, 1u, 3u, 4u}) EXPECT_FALSE(generate_key(r, x, BigNum::from_word(p), nullptr, 0)) << p;
  EXPECT_TRUE(generate_key(r, x, BigNum::from_word(23), nullptr, 0));  // terminates for small primes too
}

}  // namespace
}  // namespace olm
