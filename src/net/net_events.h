// Messages from the peer network to the windows of the program.
//
// One method per window message. Methods documented as "sent" are synchronous: the network waits
// until the call returns, and the pointers passed are valid only during the call. Methods
// documented as "posted" are asynchronous: the implementation must queue the call (its arguments
// are passed by value) and return at once, since the caller may hold network locks.
// The desktop shell implements this interface; tests and the headless peer implement it directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/node_id.h"

namespace olm {

// Opaque handle of a window (0: none). The shell decides what it stands for.
using WindowHandle = std::uintptr_t;

class NetEvents {
 public:
  virtual ~NetEvents() = default;

  // UM_OPEN_CALL (1026), sent to the main window: a call message from a peer for whom no call
  // window can take it.
  virtual void open_call(const PeerAddress& from) { (void)from; }

  // UM_CALL_MESSAGE (1027), sent to a call window: a call message body for this window.
  virtual void call_message(WindowHandle window, const uint8_t* body, size_t len) {
    (void)window;
    (void)body;
    (void)len;
  }

  // UM_PEER_ID (1034), posted to the main window: a user search found this node.
  virtual void peer_id_found(NodeId id) { (void)id; }

  // UM_CONNECTION_REQUEST (1038), sent to the main window: a call message whose first body word
  // is 0.
  virtual void connection_request(const PeerAddress& from) { (void)from; }

  // UM_BIND_PEER (1046), sent to a call window: the window is now bound to this peer.
  virtual void bind_peer(WindowHandle window, const PeerAddress& peer) {
    (void)window;
    (void)peer;
  }

  // WM_CLOSE, posted to the main window: the node cannot receive any more and the program is to
  // close.
  virtual void close_program() {}
};

}  // namespace olm
