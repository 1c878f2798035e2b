// Signatures with message recovery over a key record: signing a 4096-bit block m gives (r, s);
// opening the signature with the signer's record gives the block back, and the caller compares it
// with the block it expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/bignum.h"
#include "crypto/key_record.h"
#include "crypto/mod_context.h"

namespace olm {

inline constexpr size_t kSignatureBytes = 1056;
inline constexpr uint32_t kSignedTopWordMask = 0x3FFFFFFF;

struct Signature {
  uint32_t fingerprint[kFingerprintWords] = {};  // the signer's key
  BigNum r{};
  BigNum s{};
};

// Wire form: fingerprint (32), r (512), s (512), every word big-endian.
void signature_to_wire(uint8_t out[kSignatureBytes], const Signature& sig);
bool signature_from_wire(Signature& sig, const uint8_t* in, size_t len);  // false unless len == 1056
// Signature-file form: the same layout, every word little-endian.
void signature_to_file(uint8_t out[kSignatureBytes], const Signature& sig);
bool signature_from_file(Signature& sig, const uint8_t* in, size_t len);  // false unless len == 1056

// g^-1 mod p of a signing key with its table of fixed-base powers (fixed_base.h). These are
// public values; the process keeps them for the few keys it signs with and shares them read-only
// between threads, so each new signer (one per session context) skips the inverse and the table.
struct SigningBase;

// Signs with one thread's arithmetic context. r needs (g^-1)^k mod p with the secret k: that power
// comes from the key's fixed-base table, whose reads and products do not depend on k.
class Signer {
 public:
  Signer() = default;
  ~Signer();
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // Masks m's top word with 0x3FFFFFFF in place and signs it with x, the private exponent of
  // record. False (nothing signed) when g has no inverse mod p or p is too small to sign with.
  bool sign(Signature& out, BigNum& m, const KeyRecord& record, const BigNum& x);
  // The same with the nonce k given instead of drawn from the pool (known-answer tests); k's top
  // word is masked like the pool's.
  bool sign_with(Signature& out, BigNum& m, const KeyRecord& record, const BigNum& x, const BigNum& k);

 private:
  bool sign_impl(Signature& out, BigNum& m, const KeyRecord& record, const BigNum& x, const BigNum* fixed_k);

  ModContext ctx_;    // modulo p
  ModContext ctx_q_;  // modulo q = p >> 1
  std::shared_ptr<const SigningBase> base_;  // of the key last signed with
};

// sign() on this thread's own Signer.
bool sign(Signature& out, BigNum& m, const KeyRecord& record, const BigNum& x);

// m = (g^s mod p) * (y^u mod p) * r mod p with u = r mod (p >> 1): for a good signature the signed
// block (top two bits clear). False when the record's p is below 5.
bool open_signature(BigNum& m, const Signature& sig, const KeyRecord& record);

}  // namespace olm
