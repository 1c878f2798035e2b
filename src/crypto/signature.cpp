/*
 * Converts signatures to and from bytes: big-endian words on the wire and little-endian in files,
 * with the fingerprint first, r at byte 32 and s at byte 544. Signing works modulo the key's p
 * with q = p >> 1: r = ginv^k * m mod p and s = (k - (r mod q) * x) mod q. Opening computes g^s *
 * y^(r mod q) * r mod p. Each thread's Signer holds a key base taken from a small process-wide
 * cache, which stores ginv and a fixed-base power table for it.
 */
#include "crypto/signature.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "crypto/fixed_base.h"
#include "crypto/random_pool.h"
#include "base/byte_order.h"

namespace olm {

namespace {

constexpr size_t kROffset = 32;
// r fills the 512 bytes from 32 to 543.
constexpr size_t kSOffset = 544;

bool too_small(const BigNum& p) { return compare(p, BigNum::from_word(5)) < 0; }

}  // namespace

void signature_to_wire(uint8_t out[kSignatureBytes], const Signature& sig) {
  store_be32_words(out, sig.fingerprint, kFingerprintWords);
  bignum_to_wire(out + kROffset, sig.r);
  bignum_to_wire(out + kSOffset, sig.s);
}

bool signature_from_wire(Signature& sig, const uint8_t* in, size_t len) {
  if (in == nullptr || len != kSignatureBytes) return false;
  load_be32_words(sig.fingerprint, in, kFingerprintWords);
  bignum_from_wire(sig.r, in + kROffset);
  bignum_from_wire(sig.s, in + kSOffset);
  return true;
}

void signature_to_file(uint8_t out[kSignatureBytes], const Signature& sig) {
  store_le32_words(out, sig.fingerprint, kFingerprintWords);
  bignum_to_file(out + kROffset, sig.r);
  bignum_to_file(out + kSOffset, sig.s);
}

bool signature_from_file(Signature& sig, const uint8_t* in, size_t len) {
  if (in == nullptr || len != kSignatureBytes) return false;
  load_le32_words(sig.fingerprint, in, kFingerprintWords);
  bignum_from_file(sig.r, in + kROffset);
  bignum_from_file(sig.s, in + kSOffset);
  return true;
}

struct SigningBase {
  uint32_t fingerprint[kFingerprintWords] = {};
  BigNum g{}, p{}, ginv{};
  FixedBasePow powers;  // of ginv modulo p (not ready for an even p)

  // A cached base serves a record only when its fingerprint, g and p all match.
  bool belongs_to(const KeyRecord& record) const {
    return std::memcmp(fingerprint, record.fingerprint, sizeof fingerprint) == 0 && compare(g, record.g) == 0 &&
           compare(p, record.p) == 0;
  }
};

namespace {

// The signing bases of the last few keys used, newest last.
class SigningBases {
 public:
  static constexpr size_t kKept = 4;

  // The base of the record's key, made on first use; null when g has no inverse mod p.
  std::shared_ptr<const SigningBase> get(const KeyRecord& record) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (const auto& b : kept_) {
        if (b->belongs_to(record)) return b;
      }
    }
    // Built outside the lock: about one exponentiation's work.
    auto made = std::make_shared<SigningBase>();
    std::memcpy(made->fingerprint, record.fingerprint, sizeof made->fingerprint);
    made->g = record.g;
    made->p = record.p;
    ModContext ctx;
    // No base is made or cached when g has no inverse mod p.
    if (!ctx.mod_inverse(made->ginv, record.g, record.p)) return nullptr;
    made->powers.init(made->ginv, record.p);
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& b : kept_) {
      if (b->belongs_to(record)) return b;  // another thread made it meanwhile
    }
    // Beyond four entries the oldest, at the front, is dropped; anyone still holding its
    // shared_ptr keeps it alive.
    if (kept_.size() == kKept) kept_.erase(kept_.begin());
    kept_.push_back(made);
    return made;
  }

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<const SigningBase>> kept_;
};

SigningBases& signing_bases() {
  static SigningBases bases;
  return bases;
}

}  // namespace

Signer::~Signer() = default;

bool Signer::sign(Signature& out, BigNum& m, const KeyRecord& record, const BigNum& x) {
  return sign_impl(out, m, record, x, nullptr);
}

bool Signer::sign_with(Signature& out, BigNum& m, const KeyRecord& record, const BigNum& x, const BigNum& k) {
  return sign_impl(out, m, record, x, &k);
}

bool Signer::sign_impl(Signature& out, BigNum& m, const KeyRecord& record, const BigNum& x, const BigNum* fixed_k) {
  const BigNum& p = record.p;
  if (too_small(p)) return false;
  // The Signer keeps its base until a record for another key arrives.
  if (!base_ || !base_->belongs_to(record)) {
    base_ = signing_bases().get(record);
    if (!base_) return false;
  }
  BigNum q = p;
  // For odd p this is (p - 1) / 2.
  shift_right_one(q);

  BigNum k{}, gk{}, r{}, u{}, v{}, s{};
  if (fixed_k) {
    k = *fixed_k;
  } else {
    pool_random_bignum(k);
  }
  k.w[kBigNumWords - 1] &= kSignedTopWordMask;
  // The caller's m is changed in place by this mask.
  m.w[kBigNumWords - 1] &= kSignedTopWordMask;

  // Uses the fixed-base table when it was built, and a general exponentiation of ginv otherwise.
  if (base_->powers.ready()) base_->powers.pow(gk, k);
  else ctx_.mod_exp(gk, base_->ginv, k, p);
  ctx_.mod_mul(r, gk, m, p);
  div_mod(nullptr, &u, r.w, q, kBigNumWords);
  ctx_q_.mod_mul(v, u, x, q);
  // k += q when k < v, without a branch on the secret comparison.
  const uint32_t below = 0u - uint32_t(compare(k, v) < 0);
  BigNum add_q{};
  for (size_t i = 0; i < kBigNumWords; ++i) add_q.w[i] = q.w[i] & below;
  add(k, k, add_q);
  sub(s, k, v);
  // k may now exceed q, so s is reduced again.
  div_mod(nullptr, &s, s.w, q, kBigNumWords);

  std::memcpy(out.fingerprint, record.fingerprint, sizeof out.fingerprint);
  out.r = r;
  out.s = s;
  for (BigNum* n : {&q, &k, &gk, &r, &u, &v, &s, &add_q}) wipe(*n);
  return true;
}

bool sign(Signature& out, BigNum& m, const KeyRecord& record, const BigNum& x) {
  // One Signer per thread, so threads do not share its cached base and contexts.
  thread_local Signer signer;
  return signer.sign(out, m, record, x);
}

bool open_signature(BigNum& m, const Signature& sig, const KeyRecord& record) {
  const BigNum& p = record.p;
  if (too_small(p)) return false;
  BigNum q = p;
  shift_right_one(q);
  // Every number here is public (the signature and the signer's record).
  ModContext ctx;
  BigNum u{}, t{};
  div_mod(nullptr, &u, sig.r.w, q, kBigNumWords);
  // t = g^s * y^u mod p; the public-exponent path fits because every input here is public.
  ctx.mod_exp2_public(t, record.g, sig.s, record.y, u, p);
  ctx.mod_mul(m, t, sig.r, p);
  return true;
}

}  // namespace olm
