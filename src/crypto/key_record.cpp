/*
 * Converts key records to and from their fixed 2016-byte layout, hashes g, y and p into the
 * fingerprint, generates a key pair whose g is a square modulo p, and checks a record field by
 * field. key_record_from_wire copies the fields without any test; check_record recomputes the
 * fingerprint and then tests the bounds and numbers.
 */
#include "crypto/key_record.h"

#include <cstdio>
#include <cstring>

#include "crypto/mod_context.h"
#include "crypto/random_pool.h"
#include "crypto/wide_hash.h"
#include "base/byte_order.h"

namespace olm {

namespace {

// Offsets follow the field sizes: 2 + 446 = 448 for the fingerprint, 448 + 32 = 480 for p, then
// 512 bytes per number, 992 and 1504, ending at 1504 + 512 = 2016.
constexpr size_t kFingerprintOffset = 448;
constexpr size_t kPOffset = 480;
constexpr size_t kGOffset = 992;
constexpr size_t kYOffset = 1504;

}  // namespace

void key_record_to_wire(uint8_t out[kKeyRecordBytes], const KeyRecord& record) {
  store_be16(out, record.info_length);
  std::memcpy(out + 2, record.info, kKeyInfoBytes);
  store_be32_words(out + kFingerprintOffset, record.fingerprint, kFingerprintWords);
  bignum_to_wire(out + kPOffset, record.p);
  bignum_to_wire(out + kGOffset, record.g);
  bignum_to_wire(out + kYOffset, record.y);
}

bool key_record_from_wire(KeyRecord& record, const uint8_t* in, size_t len) {
  if (in == nullptr || len != kKeyRecordBytes) return false;
  record.info_length = load_be16(in);
  std::memcpy(record.info, in + 2, kKeyInfoBytes);
  load_be32_words(record.fingerprint, in + kFingerprintOffset, kFingerprintWords);
  bignum_from_wire(record.p, in + kPOffset);
  bignum_from_wire(record.g, in + kGOffset);
  bignum_from_wire(record.y, in + kYOffset);
  return true;
}

void fingerprint(uint32_t out[kFingerprintWords], const BigNum& g, const BigNum& y, const BigNum& p) {
  uint8_t bg[kBigNumBytes], by[kBigNumBytes], bp[kBigNumBytes];
  bignum_to_file(bg, g);
  bignum_to_file(by, y);
  bignum_to_file(bp, p);
  digest256_of_three(out, bg, by, bp);
}

std::string fingerprint_text(const uint32_t fp[kFingerprintWords]) {
  // Eight 8-digit fields and seven spaces make 71 characters, leaving room for the terminator.
  char buf[8 * 9 + 1];
  std::snprintf(buf, sizeof buf, "%08X %08X %08X %08X %08X %08X %08X %08X", fp[0], fp[1], fp[2], fp[3], fp[4],
                fp[5], fp[6], fp[7]);
  return buf;
}

bool generate_key(KeyRecord& record, BigNum& x, const BigNum& p, const uint8_t* info, size_t info_length) {
  return generate_key_with(record, x, p, info, info_length, pool_random_bignum);
}

bool generate_key_with(KeyRecord& record, BigNum& x, const BigNum& p, const uint8_t* info, size_t info_length,
                       const std::function<void(BigNum&)>& draw) {
  if (compare(p, BigNum::from_word(5)) < 0) return false;  // no g above 2 among the squares
  ModContext ctx;
  const BigNum two = BigNum::from_word(2);
  BigNum a{}, g{};
  WideNum t;
  // g = a^2 mod p is a square, so for a prime p it is not a generator of the whole group; squares
  // of 0, 1 or 2 lead to a new draw.
  do {
    draw(a);
    mul(t, a, a);
    div_mod(nullptr, &g, t.w, p, kWideNumWords);
  } while (compare(g, two) <= 0);

  draw(x);
  // Clears the top two bits of the top word.
  x.w[kBigNumWords - 1] &= 0x3FFFFFFFu;

  // Filled in a local and copied to record at the end.
  KeyRecord r;
  r.p = p;
  r.g = g;
  ctx.mod_exp(r.y, g, x, p);
  fingerprint(r.fingerprint, r.g, r.y, r.p);
  // Truncated to 16 bits first: an info_length of 65536 becomes 0 and keeps no info, while 500
  // keeps 446 bytes.
  const uint16_t length = uint16_t(info_length);
  if (info != nullptr && length != 0) {
    const size_t kept = length < kKeyInfoBytes ? length : kKeyInfoBytes;
    std::memcpy(r.info, info, kept);
    r.info_length = uint16_t(kept);
  }
  record = r;
  wipe(a);
  wipe(t);
  return true;
}

bool check_record(const KeyRecord& record) {
  uint32_t fp[kFingerprintWords];
  fingerprint(fp, record.g, record.y, record.p);
  if (std::memcmp(fp, record.fingerprint, sizeof fp) != 0) return false;
  if (record.info_length > kKeyInfoBytes) return false;
  for (size_t i = record.info_length; i < kKeyInfoBytes; ++i) {
    if (record.info[i] != 0) return false;
  }
  if (compare(record.g, BigNum::from_word(2)) <= 0) return false;
  if (compare(record.g, record.p) >= 0) return false;
  // The top bit of the top word set means p fills all 4096 bits.
  if ((record.p.w[kBigNumWords - 1] >> 31) == 0 || (record.p.w[0] & 3) != 3) return false;
  ModContext ctx;
  // The g that generate_key makes is a square, which is_generator rejects for a prime p, so such a
  // record passes this last test.
  return !ctx.is_generator(record.g, record.p);
}

}  // namespace olm
