// Receivers of secured inner messages and the sending side they answer through.
//
// The node's router hands every decrypted SECURED datagram to the receiver registered for its
// inner type (MSG_TABLE, MSG_CALL, MSG_TRANSFER). It calls on the receive thread without the node
// lock held, so a receiver may itself send secured messages while it handles one; it must return
// quickly, since the receive thread serves nothing else meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/node_id.h"

namespace olm {

// Inner message types of a secured datagram.
constexpr uint32_t MSG_TABLE = 0;
constexpr uint32_t MSG_CALL = 1;
constexpr uint32_t MSG_TRANSFER = 2;
constexpr uint32_t kInnerTypes = 3;

// Largest body of one secured message: the datagram stays within 8192 bytes
// (36 header + 16 cipher overhead + 4 inner type + 8136).
constexpr size_t kMaxSecuredBody = 8136;

class SecuredReceiver {
 public:
  virtual ~SecuredReceiver() = default;
  // body: the plaintext after the 4-byte inner type, len bytes (0 or more); valid only during the
  // call. from: the sender's identifier, address and port as the datagram gave them.
  virtual void on_secured(const PeerAddress& from, const uint8_t* body, size_t len) = 0;
};

// The one send operation of every subsystem. Returns the number of bytes handed to the socket, or
// 0 when nothing of the caller's data was sent (no session yet: the handshake is started and the
// message dropped). When to.id is empty it is filled in from a peer with the same address and port,
// if there is one. Callable from any thread.
class SecuredSender {
 public:
  virtual ~SecuredSender() = default;
  virtual size_t send_secured(PeerAddress& to, uint32_t inner_type, const uint8_t* body, size_t len) = 0;
};

}  // namespace olm
