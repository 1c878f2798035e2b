// What call traffic tells the program. Every method is posted: the implementation queues the call
// (arguments by value) and returns at once, so the receive thread never waits for a window.
#pragma once

#include <cstdint>

#include "base/node_id.h"

namespace olm {

// Identifies one call (one call window and the session behind it) in the call-window table; 0: none.
using WindowHandle = std::uintptr_t;

class CallEvents {
 public:
  virtual ~CallEvents() = default;

  // Call traffic from a peer for whom no open call can take it: open a call for it.
  virtual void open_call(PeerAddress from) { (void)from; }

  // A call message whose first body word is 0: the peer asks to be added to the contacts.
  virtual void connection_request(PeerAddress from) { (void)from; }

  // An unbound call (opened for an address only) now belongs to this peer.
  virtual void call_bound(WindowHandle call, PeerAddress peer) {
    (void)call;
    (void)peer;
  }
};

// Where the body of a call message goes: the call session behind the call. Called synchronously on
// the receive thread, so it must return quickly and never wait for a window; the body is valid only
// during the call.
class CallMessageSink {
 public:
  virtual ~CallMessageSink() = default;
  virtual void call_message(WindowHandle call, const PeerAddress& from, const uint8_t* body, size_t len) = 0;
};

}  // namespace olm
