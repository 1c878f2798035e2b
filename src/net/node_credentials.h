// What the node needs of the user's identity: the key pair and the password that opens its
// private part. The application backs it with the key file and the password store; tests hand
// a key pair and a password directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "identity/password_source.h"

namespace olm {

struct KeyPair;

class NodeCredentials {
 public:
  virtual ~NodeCredentials() = default;
  // A copy of the user's key pair into `out`; false when none is loaded. A copy, so a key replaced
  // meanwhile (a key file loaded, a password changed) never reaches a handshake half-written.
  virtual bool key_pair(KeyPair& out) = 0;
  // The key password (the password store's password_get): at most `capacity` bytes written to
  // `out`, their count returned; 0 when there is none (no key, or the user gave up). May ask the
  // user. The caller wipes `out` after use.
  virtual size_t password(uint8_t* out, size_t capacity) = 0;
};


}  // namespace olm
