// Public key records: a user-info text, the key's fingerprint and the public numbers p, g and
// y = g^x mod p, with their 2016-byte wire and key-file form; key generation and the record check.
#pragma once

#include <cstddef>
#include <functional>
#include <cstdint>
#include <string>

#include "crypto/bignum.h"

namespace olm {

inline constexpr size_t kKeyRecordBytes = 2016;
inline constexpr size_t kKeyInfoBytes = 446;
inline constexpr size_t kFingerprintWords = 8;

struct KeyRecord {
  uint16_t info_length = 0;        // 0..446 in a good record
  uint8_t info[kKeyInfoBytes] = {};  // UTF-16LE user name; bytes from info_length on are zero
  uint32_t fingerprint[kFingerprintWords] = {};
  BigNum p{};
  BigNum g{};
  BigNum y{};

  // info_length bounded by the size of info, for reading records that were not checked.
  size_t info_size() const { return info_length < kKeyInfoBytes ? info_length : kKeyInfoBytes; }
};

// 2016 bytes: info_length (2, big-endian), info (446), fingerprint (8 BE words), p, g, y (BE words).
void key_record_to_wire(uint8_t out[kKeyRecordBytes], const KeyRecord& record);
// False (record untouched) unless len is exactly 2016. The fields are taken as they stand;
// check_record says whether they make a good record.
bool key_record_from_wire(KeyRecord& record, const uint8_t* in, size_t len);

// digest256 over g, y and p, in that order, each as 512 bytes of little-endian words.
void fingerprint(uint32_t out[kFingerprintWords], const BigNum& g, const BigNum& y, const BigNum& p);
// "%08X %08X %08X %08X %08X %08X %08X %08X", word 0 first.
std::string fingerprint_text(const uint32_t fp[kFingerprintWords]);

// A new key pair over the prime p: fills the record and x (x < 2^4094). info_length is taken as
// 16 bits; at most 446 bytes of info are kept. False for p below 5 (no key exists there).
bool generate_key(KeyRecord& record, BigNum& x, const BigNum& p, const uint8_t* info, size_t info_length);
// The same with the random numbers from `draw` (known-answer tests): first a, once more for every a
// whose square is at most 2 modulo p, then x; generate_key draws them from the pool.
bool generate_key_with(KeyRecord& record, BigNum& x, const BigNum& p, const uint8_t* info, size_t info_length,
                       const std::function<void(BigNum&)>& draw);

// True only if, in this order: the fingerprint matches g, y and p; info_length <= 446 and the
// info bytes after it are zero; 2 < g < p; p has its top bit set and p mod 4 = 3; and g is not a
// generator of the whole group (it lies in the subgroup of order (p - 1) / 2, or has order 2).
bool check_record(const KeyRecord& record);

}  // namespace olm
