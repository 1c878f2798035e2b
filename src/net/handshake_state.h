// The state of one peer's handshake: the message being reassembled, the last request answered
// with its response, and the initiator context copied from the node's.
#pragma once

#include <array>
#include <cstdint>

#include "identity/session_agreement.h"
#include "net/packet_header.h"
#include "net/reassembly_buffer.h"

namespace olm {

struct HandshakeState {
  ReassemblyBuffer incoming;  // bitmap, message and its length
  std::array<uint8_t, kMaxDatagram> previous_request{};
  std::array<uint8_t, kMaxDatagram> response{};
  uint32_t previous_length = 0;  // 0: none
  uint32_t response_length = 0;  // 0: none
  SessionInitiator initiator;

  // The initiator context holds the secret exponent: wiped before the state is freed.
  void wipe() { initiator.clear(); }
};

}  // namespace olm
