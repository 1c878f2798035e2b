/*
 * Runs the signed Diffie-Hellman handshake, each context on its own State. The initiator picks a
 * table prime and a generator and signs a digest of g, A and p. The responder checks that
 * signature and the peer's record, answers with a signed B, and derives its keys at once; the
 * initiator derives them after checking the response. Both sides sign the same 128-word block
 * shape and split one kdf1152 output into two 18-word blocks. Every failure path clears the State,
 * and each call first resets established.
 */
#include "identity/session_agreement.h"

#include <cstring>

#include "crypto/bignum.h"
#include "crypto/key_record.h"
#include "crypto/mod_context.h"
#include "crypto/prime_table.h"
#include "crypto/random_pool.h"
#include "crypto/session_keys.h"
#include "crypto/signature.h"
#include "crypto/wide_hash.h"
#include "identity/checked_records.h"
#include "identity/key_pair.h"
#include "base/byte_order.h"

namespace olm {

namespace {

// One key block per direction: 18 words, 72 bytes. derive splits kdf1152's 36 output words into
// two of these.
constexpr size_t kKeyBlockWords = 18;

// Request layout.
constexpr size_t kReqG = 0;
// Each big number takes 512 bytes, so g, p and A sit at 0, 512 and 1024. The 1056-byte signature
// runs from 1536 to 2592, and the 2016-byte record ends at 4608.
constexpr size_t kReqP = 512;
constexpr size_t kReqA = 1024;
constexpr size_t kReqSignature = 1536;
constexpr size_t kReqRecord = 2592;
// Response layout.
constexpr size_t kRespB = 0;
// B takes 0 to 512, the signature 512 to 1568, the record 1568 to 3584.
constexpr size_t kRespSignature = 512;
constexpr size_t kRespRecord = 1568;

// Ties the offsets to the sizes declared elsewhere, so a change in the signature or record size
// fails to compile instead of overlapping fields.
static_assert(kReqRecord + kKeyRecordBytes == kSessionRequestBytes);
static_assert(kRespRecord + kKeyRecordBytes == kSessionResponseBytes);
static_assert(kReqSignature + kSignatureBytes == kReqRecord);
static_assert(kRespSignature + kSignatureBytes == kRespRecord);

}  // namespace

namespace session_detail {

// x is the own secret exponent on either side (the responder's z). a and b are the public values,
// and secret holds the shared value until derive wipes it.
struct State {
  BigNum g{}, p{}, x{}, a{}, b{}, secret{};
  Signature signature{};
  KeyRecord peer{};
  uint32_t peer_fingerprint[8] = {};
  uint32_t block1[kKeyBlockWords] = {};
  uint32_t block2[kKeyBlockWords] = {};
  bool established = false;
  bool have_group = false;  // g and p of a request built here (initiator)
  ModContext arithmetic;
  Signer signer;

  // Copies values only: arithmetic and signer stay this context's own. A per-peer initiator filled
  // by copy_from can then accept the response to the prepared request, since it has that request's
  // g, p and x.
  void copy_values_from(const State& o) {
    g = o.g;
    p = o.p;
    x = o.x;
    a = o.a;
    b = o.b;
    secret = o.secret;
    signature = o.signature;
    peer = o.peer;
    std::memcpy(peer_fingerprint, o.peer_fingerprint, sizeof peer_fingerprint);
    std::memcpy(block1, o.block1, sizeof block1);
    std::memcpy(block2, o.block2, sizeof block2);
    established = o.established;
    have_group = o.have_group;
  }

  // The numbers go through wipe. Fingerprints, key blocks and info bytes get fast random words.
  // Clearing have_group makes accept_response refuse until a new request is built.
  void clear() {
    for (BigNum* n : {&g, &p, &x, &a, &b, &secret}) wipe(*n);
    wipe(signature.r);
    wipe(signature.s);
    fast_random_words(signature.fingerprint, 8);
    wipe(peer.p);
    wipe(peer.g);
    wipe(peer.y);
    fast_random_words(peer.fingerprint, 8);
    fast_random_bytes(peer.info, sizeof peer.info);
    peer.info_length = 0;
    fast_random_words(peer_fingerprint, 8);
    fast_random_words(block1, kKeyBlockWords);
    fast_random_words(block2, kKeyBlockWords);
    established = false;
    have_group = false;
  }
};

}  // namespace session_detail

namespace {

using session_detail::State;

void number_file_form(uint8_t out[kBigNumBytes], const BigNum& n) { bignum_to_file(out, n); }

// digest256 over g, the public value and p, each as its 512 bytes of little-endian words.
void exchange_digest(uint32_t out[8], const BigNum& g, const BigNum& pub, const BigNum& p) {
  // Both sides hash the same 512-byte file forms, so they reach the same digest from the same
  // values.
  uint8_t bg[kBigNumBytes], bv[kBigNumBytes], bp[kBigNumBytes];
  number_file_form(bg, g);
  number_file_form(bv, pub);
  number_file_form(bp, p);
  digest256_of_three(out, bg, bv, bp);
}

// A group modulus worth any arithmetic: odd, of exactly 4096 bits. Anything else (an even p sends
// every exponentiation down the slow division path) is refused before the first operation.
bool usable_modulus(const BigNum& p) { return (p.w[kBigNumWords - 1] >> 31) != 0 && (p.w[0] & 1) != 0; }

// The block each side signs: the exchange digest, the signer's fingerprint and its info text.
void handshake_block(BigNum& m, const uint32_t digest[8], const KeyRecord& own) {
  // Words 0 to 7 hold the digest and 8 to 15 the fingerprint. Words 16 to 126 hold info bytes 0 to
  // 443 read as big-endian words.
  for (int i = 0; i < 8; ++i) m.w[i] = digest[i];
  for (int i = 0; i < 8; ++i) m.w[8 + i] = own.fingerprint[i];
  for (int i = 0; i < 111; ++i) m.w[16 + i] = load_be32(own.info + 4 * i);
  // Puts info_length in the high 16 bits and info bytes 444 and 445 in the low 16, so all 446
  // bytes and the length are signed. For example, length 5 gives 0x0005 in the top half.
  m.w[127] = (uint32_t(own.info_length) << 16) | (uint32_t(own.info[444]) << 8) | own.info[445];
}

// Signs the block with the own key, opening its private part with the password.
bool sign_block(State& s, BigNum& m, const KeyPair& own, const uint8_t* password, size_t password_length) {
  // The private part is opened into a local that is wiped whether signing succeeds or not.
  if (!own.loaded) return false;
  BigNum x_own;
  if (!open_private(x_own, own.priv, password, password_length)) return false;
  const bool ok = s.signer.sign(s.signature, m, own.record, x_own);
  wipe(x_own);
  return ok;
}

// Parses the peer's signature and record and checks them against the exchange digest: the record
// must pass its check and the signed block must be the one this record's owner builds for this
// exchange: digest, fingerprint and info text, all 128 words (the info text is compared too, so
// that the name shown for a peer is the one its key signed).
bool check_peer(State& s, const uint32_t digest[8], const uint8_t* signature_wire, const uint8_t* record_wire) {
  // The signature is parsed first, then the record; either failure returns before any arithmetic
  // with the peer's key.
  if (!signature_from_wire(s.signature, signature_wire, kSignatureBytes)) return false;
  if (!CheckedRecords::instance().parse_and_check(s.peer, record_wire, kKeyRecordBytes)) return false;
  BigNum m{}, expected{};
  // Recovers the block the peer signed, then rebuilds the block this peer should have signed from
  // the same digest and its own record.
  if (!open_signature(m, s.signature, s.peer)) return false;
  handshake_block(expected, digest, s.peer);
  uint32_t differ = 0;
  // All 128 words are OR-ed into one accumulator with no early exit, so the time taken does not
  // depend on where the first difference lies.
  for (size_t i = 0; i < kBigNumWords; ++i) differ |= m.w[i] ^ expected.w[i];
  wipe(m);
  if (differ != 0) return false;
  // The fingerprint is stored only after the blocks matched.
  std::memcpy(s.peer_fingerprint, s.peer.fingerprint, sizeof s.peer_fingerprint);
  return true;
}

// kdf1152 over the shared secret (512 bytes of little-endian words): blocks 1 and 2.
void derive(State& s) {
  // The secret's file form is the kdf input; the first 18 words go to block1, the next 18 to
  // block2. Afterwards the scratch copies are overwritten and the secret wiped, so only the two
  // key blocks remain of it.
  uint8_t k[kBigNumBytes];
  number_file_form(k, s.secret);
  uint32_t words[2 * kKeyBlockWords];
  kdf1152(words, k, kBigNumBytes, kBigNumBytes, nullptr, true);
  std::memcpy(s.block1, words, sizeof s.block1);
  std::memcpy(s.block2, words + kKeyBlockWords, sizeof s.block2);
  fast_random_words(words, 2 * kKeyBlockWords);
  fast_random_bytes(k, sizeof k);
  wipe(s.secret);
}

// The initiator sends with block1 and receives with block2, the responder the reverse, so each
// side's send key is the other's receive key.
bool export_from(const State& s, SessionKeys& keys, bool initiator) {
  if (!s.established) {
    keys.reset();
    return false;
  }
  std::memcpy(keys.fingerprint, s.peer_fingerprint, sizeof keys.fingerprint);
  keys.send.init(initiator ? s.block1 : s.block2);
  keys.receive.init(initiator ? s.block2 : s.block1);
  keys.established = 1;
  return true;
}

size_t info_from(const State& s, uint8_t* dest, size_t capacity) {
  if (!s.established || dest == nullptr) return 0;
  // The length is clamped twice. For example, info_length 446 with capacity 100 copies 100 bytes,
  // and a stored length above 446 never reads past the info array.
  size_t n = s.peer.info_length;
  if (n > kPeerInfoMaxBytes) n = kPeerInfoMaxBytes;
  if (n > capacity) n = capacity;
  std::memcpy(dest, s.peer.info, n);
  return n;
}

std::array<uint32_t, 8> fingerprint_of(const State& s) {
  std::array<uint32_t, 8> out{};
  std::memcpy(out.data(), s.peer_fingerprint, sizeof s.peer_fingerprint);
  return out;
}

}  // namespace

// --- SessionInitiator -------------------------------------------------------------------------

SessionInitiator::SessionInitiator() : state_(std::make_unique<State>()) { state_->clear(); }

// Overwrites State before the unique_ptr frees it.
SessionInitiator::~SessionInitiator() { state_->clear(); }

size_t SessionInitiator::build_request(uint8_t* out, size_t out_capacity, const KeyPair& own, const uint8_t* password,
                                       size_t password_length) {
  State& s = *state_;
  // Reset first, so every early return leaves the context not established.
  s.established = false;
  if (out == nullptr || out_capacity < kSessionRequestBytes || !own.loaded) {
    s.clear();
    return 0;
  }
  s.p = pick_prime();
  for (;;) {
    pool_random_bignum(s.g);
    // Clears bit 31 and sets bit 30 of the top word, so g has exactly 4095 bits. The loop also
    // demands g > 2 and that is_generator accepts g for p.
    s.g.w[127] = (s.g.w[127] & 0x7FFFFFFFu) | 0x40000000u;
    if (compare(s.g, BigNum::from_word(2)) > 0 && s.arithmetic.is_generator(s.g, s.p)) break;
  }
  pool_random_bignum(s.x);
  // A = g^x mod p; x stays in the State because accept_response needs it for B^x.
  s.arithmetic.mod_exp(s.a, s.g, s.x, s.p);

  // Written before signing, so when signing fails and 0 is returned, out may already hold g, p and
  // A.
  bignum_to_wire(out + kReqG, s.g);
  bignum_to_wire(out + kReqP, s.p);
  bignum_to_wire(out + kReqA, s.a);
  uint32_t digest[8];
  exchange_digest(digest, s.g, s.a, s.p);
  BigNum m{};
  handshake_block(m, digest, own.record);
  const bool signed_ok = sign_block(s, m, own, password, password_length);
  wipe(m);
  if (!signed_ok) {
    s.clear();
    return 0;
  }
  signature_to_wire(out + kReqSignature, s.signature);
  key_record_to_wire(out + kReqRecord, own.record);
  // Set only once the whole request is written; accept_response refuses without it.
  s.have_group = true;
  return kSessionRequestBytes;
}

bool SessionInitiator::accept_response(const uint8_t* in, size_t in_len) {
  State& s = *state_;
  s.established = false;
  // Takes only the exact response length, and only on a context that built or copied a request.
  if (in == nullptr || in_len != kSessionResponseBytes || !s.have_group) {
    s.clear();
    return false;
  }
  bignum_from_wire(s.b, in + kRespB);
  uint32_t digest[8];
  // The responder signed a digest over g, B and p, so this context's g and p and the received B
  // are hashed here.
  exchange_digest(digest, s.g, s.b, s.p);
  if (!check_peer(s, digest, in + kRespSignature, in + kRespRecord) ||
      !s.arithmetic.mod_exp(s.secret, s.b, s.x, s.p)) {
    s.clear();
    return false;
  }
  derive(s);
  // Set only after derive has filled both blocks.
  s.established = true;
  return true;
}

bool SessionInitiator::export_keys(SessionKeys& keys) const { return export_from(*state_, keys, true); }

size_t SessionInitiator::peer_info(uint8_t* dest, size_t capacity) const { return info_from(*state_, dest, capacity); }

bool SessionInitiator::established() const { return state_->established; }

std::array<uint32_t, 8> SessionInitiator::peer_fingerprint() const { return fingerprint_of(*state_); }

void SessionInitiator::clear() { state_->clear(); }

void SessionInitiator::copy_from(const SessionInitiator& other) {
  // Skips a self-copy so copy_values_from never reads a State it is writing.
  if (&other == this) return;
  state_->copy_values_from(*other.state_);
}

// --- SessionResponder -------------------------------------------------------------------------

SessionResponder::SessionResponder() : state_(std::make_unique<State>()) { state_->clear(); }

SessionResponder::~SessionResponder() { state_->clear(); }

size_t SessionResponder::answer_request(uint8_t* out, size_t out_capacity, const uint8_t* in, size_t in_len,
                                        const KeyPair& own, const uint8_t* password, size_t password_length) {
  State& s = *state_;
  s.established = false;
  if (out == nullptr || out_capacity < kSessionResponseBytes || in == nullptr || in_len != kSessionRequestBytes ||
      !own.loaded) {
    s.clear();
    return 0;
  }
  bignum_from_wire(s.g, in + kReqG);
  bignum_from_wire(s.p, in + kReqP);
  bignum_from_wire(s.a, in + kReqA);
  // Refuses p unless its top and lowest bits are set, before any exponentiation.
  if (!usable_modulus(s.p)) {
    s.clear();
    return 0;
  }
  uint32_t digest[8];
  // Hashes the received g, A and p; this is the digest the initiator signed, and check_peer
  // compares it inside the recovered block.
  exchange_digest(digest, s.g, s.a, s.p);
  if (!check_peer(s, digest, in + kReqSignature, in + kReqRecord)) {
    s.clear();
    return 0;
  }

  pool_random_bignum(s.x);  // z
  if (!s.arithmetic.mod_exp(s.b, s.g, s.x, s.p)) {
    s.clear();
    return 0;
  }
  bignum_to_wire(out + kRespB, s.b);
  // The digest is rebuilt over B for the responder's own signature.
  exchange_digest(digest, s.g, s.b, s.p);
  BigNum m{};
  handshake_block(m, digest, own.record);
  const bool signed_ok = sign_block(s, m, own, password, password_length);
  wipe(m);
  // secret = A^z mod p, the value the initiator reaches as B^x.
  if (!signed_ok || !s.arithmetic.mod_exp(s.secret, s.a, s.x, s.p)) {
    s.clear();
    return 0;
  }
  // Signature and record are written only after every step succeeded; on a 0 return, out may
  // already hold B.
  signature_to_wire(out + kRespSignature, s.signature);
  key_record_to_wire(out + kRespRecord, own.record);
  derive(s);
  // z is wiped after derive, and established is set last.
  wipe(s.x);
  s.established = true;
  return kSessionResponseBytes;
}

bool SessionResponder::export_keys(SessionKeys& keys) const { return export_from(*state_, keys, false); }

size_t SessionResponder::peer_info(uint8_t* dest, size_t capacity) const { return info_from(*state_, dest, capacity); }

bool SessionResponder::established() const { return state_->established; }

std::array<uint32_t, 8> SessionResponder::peer_fingerprint() const { return fingerprint_of(*state_); }

void SessionResponder::clear() { state_->clear(); }

}  // namespace olm
