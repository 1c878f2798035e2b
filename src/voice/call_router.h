// The receiver of MSG_CALL messages: a first body word of 0 is a connection request; any other call
// message goes to the first open call, in slot order, bound to the sender or not bound yet (an
// unbound one is bound to the sender on the way); with none, the program is asked to open a call.
#pragma once

#include <atomic>

#include "net/secured_receiver.h"
#include "voice/call_events.h"
#include "voice/call_window_table.h"

namespace olm {

class CallRouter final : public SecuredReceiver {
 public:
  // Either may be null (messages of that kind are then dropped); both must outlive the router's
  // registration with the node.
  CallRouter(CallEvents* events, CallMessageSink* sink) : events_(events), sink_(sink) {}

  void on_secured(const PeerAddress& from, const uint8_t* body, size_t len) override;

  CallWindowTable& calls() { return calls_; }

 private:
  CallEvents* events_;
  CallMessageSink* sink_;
  CallWindowTable calls_;
};

}  // namespace olm
