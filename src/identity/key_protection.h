// Protection of the private exponent under the user's password: the slow, memory-hungry password
// stretching over the process-wide StretchTable, the block mode that encrypts x, and the 548-byte
// protected private part kept in the key file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "crypto/bignum.h"

namespace olm {

constexpr size_t kProtectedPrivateBytes = 548;
constexpr size_t kEncryptedXBytes = 512;
constexpr size_t kSaltBytes = 32;
constexpr size_t kDerivedKeyBytes = 40;  // IDEA key 16, XTEA-66 key 16, block counter 8

// The protected private part: x encrypted (64 blocks of 8 bytes), the check word of x and the salt.
struct ProtectedPrivate {
  std::array<uint8_t, kEncryptedXBytes> encrypted{};
  uint32_t check = 0;
  std::array<uint8_t, kSaltBytes> salt{};

  // 548 bytes: encrypted x, check word (little-endian), salt.
  void to_bytes(uint8_t out[kProtectedPrivateBytes]) const;
  static ProtectedPrivate from_bytes(const uint8_t in[kProtectedPrivateBytes]);
  friend bool operator==(const ProtectedPrivate&, const ProtectedPrivate&) = default;
};

// The one process-wide table of 262144 words used by stretch_password. It holds the identity
// (word k = k) between stretchings; its lock keeps two stretchings from overlapping.
class StretchTable {
 public:
  static constexpr size_t kWords = 262144;

  static StretchTable& instance();
  // True when every word equals its index (waits for a running stretching to finish).
  bool is_identity();

 private:
  StretchTable();
  friend void stretch_password(uint8_t out[kDerivedKeyBytes], const uint8_t salt[kSaltBytes],
                               const uint8_t* password, size_t length);
  std::mutex lock_;
  std::unique_ptr<uint32_t[]> words_;  // allocated once, freed at exit
};

// The first modulus of the stretching, 0x0C201CED4E6C29A7.
constexpr uint64_t kStretchModulus = 0x0C201CED4E6C29A7ull;

// One mixing step over the four-word state; returns the new last word.
uint32_t stretch_mix(uint32_t state[4], uint32_t a);

// The multiplier M for a value X in [0, kStretchModulus]: kStretchModulus for X = 0, otherwise the
// coefficient of X found by the extended Euclidean algorithm on (X, kStretchModulus), taken into
// [0, kStretchModulus). This is X's inverse when one exists (and 0 for X = kStretchModulus); the
// modulus is not prime, so for the X that share a factor with it the same coefficient is used.
uint64_t stretch_multiplier(uint64_t x);

// Derives 40 bytes of key material from the salt and the password. Stretchings never overlap; the
// table is back at the identity when this returns. An empty password reads as zero words.
void stretch_password(uint8_t out[kDerivedKeyBytes], const uint8_t salt[kSaltBytes], const uint8_t* password,
                      size_t length);

// The block mode over the 512 bytes of x: counter blocks under IDEA around XTEA-66.
void private_blocks_encrypt(uint8_t data[kEncryptedXBytes], const uint8_t derived[kDerivedKeyBytes]);
void private_blocks_decrypt(uint8_t data[kEncryptedXBytes], const uint8_t derived[kDerivedKeyBytes]);

// hash64 from the chain (0, 0) over the 512 bytes of x (little-endian words); word 0 + word 1.
uint32_t private_check_word(const uint8_t x_file_form[kEncryptedXBytes]);

// Fills the part from x under the password (fresh salt from the pool).
void protect_private(ProtectedPrivate& part, const BigNum& x, const uint8_t* password, size_t length);
// The same with the salt given instead of drawn from the pool (known-answer tests).
void protect_private_with_salt(ProtectedPrivate& part, const BigNum& x, const uint8_t* password, size_t length,
                               const std::array<uint8_t, kSaltBytes>& salt);

// Decrypts x; true if the check word matches (the password is right). The caller wipes x after use;
// on failure x is already wiped.
bool open_private(BigNum& x, const ProtectedPrivate& part, const uint8_t* password, size_t length);

// Opens with the old password and protects again under the new one with a fresh salt. On failure
// the part is left as it was.
bool change_password(ProtectedPrivate& part, const uint8_t* old_password, size_t old_length,
                     const uint8_t* new_password, size_t new_length);

}  // namespace olm
