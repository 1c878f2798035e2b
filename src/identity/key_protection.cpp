/*
 * Turns a password and salt into 40 bytes of key material through stretch_password, which reworks
 * one shared 262144-word table under its lock and restores it afterwards. Those bytes key the
 * counter-block mode that encrypts or decrypts the 512-byte file form of x. protect_private stores
 * a check word of the plain x and a salt, then encrypts; open_private decrypts and compares the
 * check word to tell a right password from a wrong one. Scratch buffers holding keys or x are
 * overwritten with random bytes before returning.
 */
#include "identity/key_protection.h"

#include <cstring>

#include "crypto/idea.h"
#include "crypto/random_pool.h"
#include "base/byte_order.h"

namespace olm {

namespace {

constexpr uint32_t kStretchIterations = 0xC0000;  // 786432
// kWords is 2^18, so ANDing with this mask equals taking the index modulo kWords.
constexpr uint32_t kTableMask = StretchTable::kWords - 1;

inline uint32_t rotl32(uint32_t v, unsigned r) { return (v << r) | (v >> (32 - r)); }

// One counter block: T = IDEA(c), block = xtea(block ^ T) ^ T (or the inverse).
void private_blocks(uint8_t data[kEncryptedXBytes], const uint8_t derived[kDerivedKeyBytes], bool encrypt) {
  uint32_t xtea_key[4];
  // derived holds the IDEA key in bytes 0–15, the XTEA-66 key in 16–31 and the starting counter in
  // 32–39.
  load_le32_words(xtea_key, derived + 16, 4);
  uint64_t counter = load_le64(derived + 32);
  IdeaSubkeys subkeys;
  idea_expand_key(subkeys, derived);
  uint8_t pad[8];
  uint32_t block[2];
  for (size_t off = 0; off < kEncryptedXBytes; off += 8) {
    // The pad depends only on the counter, so encryption and decryption use the same pad and
    // differ only in the XTEA direction.
    store_le64(pad, counter);
    idea_encrypt(pad, subkeys);
    for (int k = 0; k < 8; ++k) data[off + k] ^= pad[k];
    block[0] = load_le32(data + off);
    block[1] = load_le32(data + off + 4);
    if (encrypt) {
      xtea66_encrypt(block, xtea_key);
    } else {
      xtea66_decrypt(block, xtea_key);
    }
    store_le32(data + off, block[0]);
    store_le32(data + off + 4, block[1]);
    for (int k = 0; k < 8; ++k) data[off + k] ^= pad[k];
    // Each 8-byte block has its own counter value: the block at offset 8 uses the starting counter
    // plus 1, and the 64 blocks use 64 values.
    ++counter;
  }
  // Overwrites the keys, the last block and the pad with random data so they don't stay on the
  // stack.
  fast_random_words(xtea_key, 4);
  fast_random_words(block, 2);
  fast_random_bytes(pad, sizeof pad);
  fast_random_bytes(reinterpret_cast<uint8_t*>(subkeys.k), sizeof subkeys.k);
}

}  // namespace

void ProtectedPrivate::to_bytes(uint8_t out[kProtectedPrivateBytes]) const {
  // Layout: encrypted x at offset 0, check word at 512, salt at 516, ending at 548.
  std::memcpy(out, encrypted.data(), kEncryptedXBytes);
  store_le32(out + kEncryptedXBytes, check);
  std::memcpy(out + kEncryptedXBytes + 4, salt.data(), kSaltBytes);
}

ProtectedPrivate ProtectedPrivate::from_bytes(const uint8_t in[kProtectedPrivateBytes]) {
  ProtectedPrivate part;
  std::memcpy(part.encrypted.data(), in, kEncryptedXBytes);
  part.check = load_le32(in + kEncryptedXBytes);
  std::memcpy(part.salt.data(), in + kEncryptedXBytes + 4, kSaltBytes);
  return part;
}

StretchTable::StretchTable() : words_(new uint32_t[kWords]) {
  // The table starts at the identity, the state stretch_password expects and restores.
  for (uint32_t k = 0; k < kWords; ++k) words_[k] = k;
}

StretchTable& StretchTable::instance() {
  // Built on first use; C++ guarantees a function-local static is initialised only once, even
  // across threads.
  static StretchTable table;
  return table;
}

bool StretchTable::is_identity() {
  // Takes the lock, so it never reads the table halfway through a stretching.
  std::lock_guard<std::mutex> guard(lock_);
  for (uint32_t k = 0; k < kWords; ++k)
    if (words_[k] != k) return false;
  return true;
}

uint32_t stretch_mix(uint32_t state[4], uint32_t a) {
  // The state persists across calls, so each result depends on every earlier input to the same
  // state.
  state[0] += a;
  for (int round = 0; round < 7; ++round) {
    const uint32_t t = state[0] ^ (state[0] << 5);
    state[0] = state[1];
    state[1] = state[2];
    state[2] = state[3];
    state[3] = state[3] ^ (state[3] >> 29) ^ t ^ (t >> 12);
  }
  return state[3];
}

uint64_t stretch_multiplier(uint64_t x) {
  // Extended Euclid on (X, kStretchModulus). For X = 1, the first step only swaps the pair, the
  // second ends with remainder 0, and s0 = 1 is returned.
  if (x == 0) return kStretchModulus;
  // Remainders stay below 2^60 and the coefficients within the modulus in size, so 64 bits hold
  // every intermediate value.
  uint64_t r0 = x, r1 = kStretchModulus;
  int64_t s0 = 1, s1 = 0;
  while (r1 != 0) {
    const uint64_t q = r0 / r1;
    const uint64_t r2 = r0 - q * r1;
    r0 = r1;
    r1 = r2;
    const int64_t s2 = s0 - int64_t(q) * s1;
    s0 = s1;
    s1 = s2;
  }
  const int64_t m = int64_t(kStretchModulus);
  int64_t result = s0 % m;
  // C++ remainder keeps the sign of s0, so a negative coefficient is brought into [0,
  // kStretchModulus).
  if (result < 0) result += m;
  return uint64_t(result);
}

void stretch_password(uint8_t out[kDerivedKeyBytes], const uint8_t salt[kSaltBytes], const uint8_t* password,
                      size_t length) {
  StretchTable& table = StretchTable::instance();
  // The lock is held for the whole derivation, so concurrent callers run one after another over
  // the shared table.
  std::lock_guard<std::mutex> guard(table.lock_);
  uint32_t* T = table.words_.get();

  std::memset(out, 0, kDerivedKeyBytes);
  uint32_t state[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  uint64_t M = kStretchModulus;
  uint32_t j = 0;
  size_t salt_pos = 0, password_pos = 0;

  for (uint32_t i = 0; i < kStretchIterations; ++i) {
    uint32_t S = 0, P = 0;
    for (int k = 0; k < 4; ++k) {
      // Four salt bytes per iteration, high byte first; with 32 salt bytes the salt repeats every
      // 8 iterations, and the password cycles with its own length.
      S = (S << 8) | salt[salt_pos];
      salt_pos = (salt_pos + 1) % kSaltBytes;
      if (length > 0) {
        P = (P << 8) | password[password_pos];
        password_pos = (password_pos + 1) % length;
      }
    }
    // f and g mix in the low and high halves of M, which starts as the modulus.
    const uint32_t f = stretch_mix(state, uint32_t(M) ^ S);
    const uint32_t g = stretch_mix(state, uint32_t(M >> 32) ^ P);

    const uint32_t a = i & kTableMask;
    const uint32_t h = T[a];
    j = (f + h + j) & kTableMask;
    const uint32_t v = T[j];
    // T[a] takes T[j], and T[j] later takes a mix of the old T[a], g and the old T[j].
    T[a] = v;

    // Only when f exceeds 0xF0000000, about one iteration in sixteen, is M rebuilt from the two
    // table words read in this iteration.
    if (f > 0xF0000000u) {
      uint64_t X = (uint64_t(h) << 32) | v;
      if (X > kStretchModulus) X %= kStretchModulus;
      M = stretch_multiplier(X);
    }

    const uint32_t m = rotl32((h + g) ^ v, 11);
    T[j] = m;

    const uint32_t o = stretch_mix(state, m ^ i);
    const uint32_t z = o + (o >> 16);
    // Adds one byte at position o % 40. For o = 0x12345678, z = 0x123468AC, the byte added is 0xAC
    // ^ 0x68 = 0xC4, and it goes to out[16].
    out[o % kDerivedKeyBytes] = uint8_t(out[o % kDerivedKeyBytes] + ((z ^ (z >> 8)) & 0xFF));
  }

  // Restoring the identity makes the next stretching start from the same table, which repeatable
  // output depends on.
  for (uint32_t k = 0; k < StretchTable::kWords; ++k) T[k] = k;
  fast_random_words(state, 4);
  M = 0;
}

void private_blocks_encrypt(uint8_t data[kEncryptedXBytes], const uint8_t derived[kDerivedKeyBytes]) {
  private_blocks(data, derived, true);
}

void private_blocks_decrypt(uint8_t data[kEncryptedXBytes], const uint8_t derived[kDerivedKeyBytes]) {
  private_blocks(data, derived, false);
}

uint32_t private_check_word(const uint8_t x_file_form[kEncryptedXBytes]) {
  uint32_t chain[2] = {0, 0};
  hash64(chain, x_file_form, kEncryptedXBytes);
  const uint32_t check = chain[0] + chain[1];
  // The hash chain is overwritten, so it does not stay on the stack.
  fast_random_words(chain, 2);
  return check;
}

void protect_private(ProtectedPrivate& part, const BigNum& x, const uint8_t* password, size_t length) {
  std::array<uint8_t, kSaltBytes> salt;
  pool_reseed();
  // The 32 salt bytes are eight pool words stored little-endian, drawn between two reseeds.
  for (size_t k = 0; k < kSaltBytes; k += 4) store_le32(salt.data() + k, pool_random_word());
  pool_reseed();
  protect_private_with_salt(part, x, password, length, salt);
}

void protect_private_with_salt(ProtectedPrivate& part, const BigNum& x, const uint8_t* password, size_t length,
                               const std::array<uint8_t, kSaltBytes>& salt) {
  uint8_t plain[kEncryptedXBytes];
  bignum_to_file(plain, x);
  // The check word is taken over the plain bytes before they are encrypted in place.
  part.check = private_check_word(plain);
  part.salt = salt;

  uint8_t derived[kDerivedKeyBytes];
  stretch_password(derived, part.salt.data(), password, length);
  private_blocks_encrypt(plain, derived);
  std::memcpy(part.encrypted.data(), plain, kEncryptedXBytes);
  fast_random_bytes(derived, sizeof derived);
  fast_random_bytes(plain, sizeof plain);
}

bool open_private(BigNum& x, const ProtectedPrivate& part, const uint8_t* password, size_t length) {
  uint8_t derived[kDerivedKeyBytes];
  stretch_password(derived, part.salt.data(), password, length);
  uint8_t plain[kEncryptedXBytes];
  std::memcpy(plain, part.encrypted.data(), kEncryptedXBytes);
  private_blocks_decrypt(plain, derived);
  // The password counts as right only when the decrypted bytes hash to the stored check word.
  const bool ok = private_check_word(plain) == part.check;
  if (ok) {
    bignum_from_file(x, plain);
  } else {
    wipe(x);
  }
  fast_random_bytes(derived, sizeof derived);
  fast_random_bytes(plain, sizeof plain);
  return ok;
}

bool change_password(ProtectedPrivate& part, const uint8_t* old_password, size_t old_length,
                     const uint8_t* new_password, size_t new_length) {
  BigNum x;
  // If the old password fails, `part` is never touched.
  if (!open_private(x, part, old_password, old_length)) return false;
  ProtectedPrivate fresh;
  // Protecting again draws a new salt, so the call costs a second full stretching.
  protect_private(fresh, x, new_password, new_length);
  part = fresh;
  wipe(x);
  // Only the local copy is scrubbed; `part` keeps its own copy of the encrypted bytes.
  fast_random_bytes(fresh.encrypted.data(), kEncryptedXBytes);
  return true;
}

}  // namespace olm
