// The session with one remote peer: its key fingerprint and one cipher per direction.
#pragma once

#include <cstdint>

#include "crypto/datagram_cipher.h"

namespace olm {

struct SessionKeys {
  uint32_t established = 0;  // 1 once a handshake has filled the record
  uint32_t fingerprint[8];   // the remote peer's key fingerprint
  DatagramCipher send;
  DatagramCipher receive;

  // Starts reset.
  SessionKeys();
  // Cleared (as clear()) before the memory is released.
  ~SessionKeys();
  SessionKeys(const SessionKeys&) = default;
  SessionKeys& operator=(const SessionKeys&) = default;
  // established = 0, fingerprint overwritten with FastRandom words, both ciphers reset.
  void reset();
  // As reset, with the key fields of both ciphers overwritten a second time (entry discarded).
  void clear();
};

}  // namespace olm
