// The signed Diffie-Hellman exchange that opens a session between two peers. The initiator builds
// a request, the responder answers it, and both derive one 72-byte key block per direction from
// the shared secret. Each side signs a block binding the exchange values, its fingerprint and its
// user-info text with its own key pair, and checks the other's key record and signature: the
// whole signed block must be the one the record's owner builds for this exchange, so the user-info
// text shown for a peer is the one its key signed.
//
// Request, 4608 bytes:  g (512, BE words) | p (512) | A = g^x mod p (512) |
//                       initiator's signature (1056, wire form) | initiator's key record (2016)
// Response, 3584 bytes: B = g^z mod p (512, BE words) | responder's signature (1056) |
//                       responder's key record (2016)
//
// A context is used by one thread at a time; different contexts are independent. Every number,
// key block and buffer of a context is overwritten with FastRandom words by clear() and when the
// context is destroyed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace olm {

struct KeyPair;
struct SessionKeys;

constexpr size_t kSessionRequestBytes = 4608;
constexpr size_t kSessionResponseBytes = 3584;
constexpr size_t kPeerInfoMaxBytes = 446;

namespace session_detail {
struct State;
}

class SessionInitiator {
 public:
  SessionInitiator();
  ~SessionInitiator();
  SessionInitiator(const SessionInitiator&) = delete;
  SessionInitiator& operator=(const SessionInitiator&) = delete;

  // Chooses a table prime, a generator and a fresh exponent, and writes the request (out must
  // hold kSessionRequestBytes; out_capacity says how much it holds). The own key must be loaded;
  // its private part is opened with the password to sign. Returns 4608, or 0 when the password
  // does not open the key, the key is not loaded or the buffer is short.
  size_t build_request(uint8_t* out, size_t out_capacity, const KeyPair& own, const uint8_t* password,
                       size_t password_length);
  // Takes the peer's response to the request built by this context (or the context it was copied
  // from). True if the peer's record and signature are good and the keys were derived; any other
  // length or content gives false and the context is cleared.
  bool accept_response(const uint8_t* in, size_t in_len);

  // If established: copies the peer's fingerprint, loads send (block 1) and receive (block 2),
  // sets established and returns true. Otherwise resets the keys and returns false.
  bool export_keys(SessionKeys& keys) const;
  // If established: copies the peer's user-info bytes (at most 446, and at most capacity) and
  // returns their count; otherwise 0.
  size_t peer_info(uint8_t* dest, size_t capacity) const;
  bool established() const;
  // The peer's key fingerprint once established (meaningless before).
  std::array<uint32_t, 8> peer_fingerprint() const;

  // Overwrites everything with FastRandom words; established becomes false.
  void clear();
  // Copies the complete state of another context; copying onto itself does nothing.
  void copy_from(const SessionInitiator& other);

 private:
  std::unique_ptr<session_detail::State> state_;
};

class SessionResponder {
 public:
  SessionResponder();
  ~SessionResponder();
  SessionResponder(const SessionResponder&) = delete;
  SessionResponder& operator=(const SessionResponder&) = delete;

  // Checks the request (exactly kSessionRequestBytes) and writes the response (out must hold
  // kSessionResponseBytes). Returns 3584, or 0 (context cleared) when the request's record or
  // signature is bad, the own key is not loaded, the password does not open it, or out is short.
  size_t answer_request(uint8_t* out, size_t out_capacity, const uint8_t* in, size_t in_len, const KeyPair& own,
                        const uint8_t* password, size_t password_length);

  // As for SessionInitiator, with the directions exchanged: send with block 2, receive with block 1.
  bool export_keys(SessionKeys& keys) const;
  size_t peer_info(uint8_t* dest, size_t capacity) const;
  bool established() const;
  std::array<uint32_t, 8> peer_fingerprint() const;
  void clear();

 private:
  std::unique_ptr<session_detail::State> state_;
};

}  // namespace olm
