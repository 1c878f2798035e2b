#include "crypto/signature.h"

#include <cstring>

#include "crypto/random_pool.h"
#include "base/byte_order.h"

namespace olm {

namespace {

constexpr size_t kROffset = 32;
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

Signer::~Signer() {
  wipe(ginv_);
  wipe(ginv_g_);
  wipe(ginv_p_);
}

bool Signer::sign(Signature& out, BigNum& m, const KeyRecord& record, const BigNum& x) {
  return sign_impl(out, m, record, x, nullptr);
}

bool Signer::sign_with(Signature& out, BigNum& m, const KeyRecord& record, const BigNum& x, const BigNum& k) {
  return sign_impl(out, m, record, x, &k);
}

bool Signer::sign_impl(Signature& out, BigNum& m, const KeyRecord& record, const BigNum& x, const BigNum* fixed_k) {
  const BigNum& p = record.p;
  if (too_small(p)) return false;
  BigNum q = p;
  shift_right_one(q);

  // g^-1 is kept for the key it was computed for.
  const bool same_key = have_ginv_ && std::memcmp(ginv_fingerprint_, record.fingerprint, sizeof ginv_fingerprint_) == 0 &&
                        compare(ginv_g_, record.g) == 0 && compare(ginv_p_, p) == 0;
  if (!same_key) {
    have_ginv_ = false;
    if (!ctx_.mod_inverse(ginv_, record.g, p)) return false;
    std::memcpy(ginv_fingerprint_, record.fingerprint, sizeof ginv_fingerprint_);
    ginv_g_ = record.g;
    ginv_p_ = p;
    have_ginv_ = true;
  }

  BigNum k{}, gk{}, r{}, u{}, v{}, s{};
  if (fixed_k) {
    k = *fixed_k;
  } else {
    pool_random_bignum(k);
  }
  k.w[kBigNumWords - 1] &= kSignedTopWordMask;
  m.w[kBigNumWords - 1] &= kSignedTopWordMask;

  ctx_.mod_exp(gk, ginv_, k, p);
  ctx_.mod_mul(r, gk, m, p);
  div_mod(nullptr, &u, r.w, q, kBigNumWords);
  ctx_q_.mod_mul(v, u, x, q);
  // k += q when k < v, without a branch on the secret comparison.
  const uint32_t below = 0u - uint32_t(compare(k, v) < 0);
  BigNum add_q{};
  for (size_t i = 0; i < kBigNumWords; ++i) add_q.w[i] = q.w[i] & below;
  add(k, k, add_q);
  sub(s, k, v);
  div_mod(nullptr, &s, s.w, q, kBigNumWords);

  std::memcpy(out.fingerprint, record.fingerprint, sizeof out.fingerprint);
  out.r = r;
  out.s = s;
  for (BigNum* n : {&q, &k, &gk, &r, &u, &v, &s, &add_q}) wipe(*n);
  return true;
}

bool sign(Signature& out, BigNum& m, const KeyRecord& record, const BigNum& x) {
  thread_local Signer signer;
  return signer.sign(out, m, record, x);
}

bool open_signature(BigNum& m, const Signature& sig, const KeyRecord& record) {
  const BigNum& p = record.p;
  if (too_small(p)) return false;
  BigNum q = p;
  shift_right_one(q);
  ModContext ctx;
  BigNum u{}, gs{}, yu{}, t{};
  div_mod(nullptr, &u, sig.r.w, q, kBigNumWords);
  ctx.mod_exp(gs, record.g, sig.s, p);
  ctx.mod_exp(yu, record.y, u, p);
  ctx.mod_mul(t, gs, yu, p);
  ctx.mod_mul(m, t, sig.r, p);
  return true;
}

}  // namespace olm
