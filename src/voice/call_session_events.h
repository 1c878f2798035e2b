// What a call session tells the window that shows it. Every method is posted: the implementation
// queues the call (arguments by value) and returns at once; it is called on the receive thread,
// the session's worker or the thread of a user action, never with a lock of the session held.
#pragma once

#include <cstdint>
#include <string>

#include "voice/call_events.h"
#include "voice/call_state.h"

namespace olm {

class CallSessionEvents {
 public:
  virtual ~CallSessionEvents() = default;
  // The call state changed (the status line shows call_state_name(state)).
  virtual void call_state(WindowHandle call, CallState state) { (void)call, (void)state; }
  // The peer rings: ask the user (or tell an open question that the peer rang again).
  virtual void call_ring(WindowHandle call) { (void)call; }
  // A chat line from the peer, at most 160 UTF-16 code units, shown once.
  virtual void chat_line_received(WindowHandle call, std::u16string text) { (void)call, (void)text; }
  // The peer acknowledged the line sent with these history positions.
  virtual void chat_line_delivered(WindowHandle call, uint64_t start, uint64_t end) {
    (void)call, (void)start, (void)end;
  }
  // The peer types.
  virtual void peer_typing(WindowHandle call) { (void)call; }
};

}  // namespace olm
