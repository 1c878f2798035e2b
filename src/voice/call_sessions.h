// The open call sessions by call id: the sink the call router hands call message bodies to. A
// message for a session being closed keeps it alive until the message is handled.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "voice/call_events.h"
#include "voice/call_session.h"

namespace olm {

class CallSessions final : public CallMessageSink {
 public:
  // False when the id is 0 or already taken.
  bool add(std::shared_ptr<CallSession> session);
  // The session leaves the table; the caller ends it by dropping the pointer.
  std::shared_ptr<CallSession> remove(WindowHandle call);
  std::shared_ptr<CallSession> find(WindowHandle call) const;
  std::vector<std::shared_ptr<CallSession>> all() const;
  // True when any call is IN VOICE.
  bool any_busy() const;

  // On the receive thread: the session behind `call` receives the body; a session opened for an
  // address only learns the sender's identifier first.
  void call_message(WindowHandle call, const PeerAddress& from, const uint8_t* body, size_t len) override;

 private:
  mutable std::mutex lock_;  // guards sessions_; held alone, never while a session works
  std::map<WindowHandle, std::shared_ptr<CallSession>> sessions_;
};

}  // namespace olm
