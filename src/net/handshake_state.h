// The state of one peer's handshake: the request and the response being reassembled (each in its
// own buffer, so that fragments of the two never mix), the last request answered with its
// response, and the initiator context copied from the node's.
#pragma once

#include <array>
#include <cstdint>

#include "identity/session_agreement.h"
#include "net/packet_header.h"
#include "net/reassembly_buffer.h"

namespace olm {

struct HandshakeState {
  ReassemblyBuffer incoming_request;   // the peer's session request
  ReassemblyBuffer incoming_response;  // the peer's answer to ours
  // Where the fragment that completed each message came from: a completed handshake moves the
  // peer's address there.
  uint32_t request_ip = 0, response_ip = 0;
  uint16_t request_port = 0, response_port = 0;
  std::array<uint8_t, kMaxDatagram> previous_request{};
  std::array<uint8_t, kMaxDatagram> response{};
  uint32_t previous_length = 0;  // 0: none
  uint32_t response_length = 0;  // 0: none
  SessionInitiator initiator;

  // The initiator context holds the secret exponent: wiped before the state is freed.
  void wipe() { initiator.clear(); }
};

}  // namespace olm
