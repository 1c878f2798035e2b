// The conversation with one peer: the symmetric call state machine, the chat-line protocol with
// numbering, acknowledgement, resending and the duplicate filter, typing notices, and the receive
// queue of voice frames. Every request is repeated by the one-second tick until it is answered or
// times out.
//
// Threads: receive() runs on the network's receive thread, tick() on the session's worker, the
// user actions on whatever thread the program calls them from; the control lock serialises them.
// The audio thread reads state() (an atomic) and uses voice_queue() (its own lock). Messages are
// sent and listener calls made after the control lock is released, in the order they arose, so a
// transport that answers at once cannot deadlock against the peer's control.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/node_id.h"
#include "net/secured_receiver.h"
#include "voice/call_state.h"
#include "voice/voice_frame_queue.h"

namespace olm {

// What the control tells its owner. Called on the thread of the operation that caused it, without
// the control lock held; implementations must not wait for a window.
class CallControlListener {
 public:
  virtual ~CallControlListener() = default;
  virtual void state_changed(CallState state) = 0;
  virtual void ring() = 0;
  // A chat line from the peer, shown once (at most kMaxLineUnits code units).
  virtual void line_received(std::u16string text) = 0;
  // The peer acknowledged the line sent with these history positions.
  virtual void line_delivered(uint64_t start, uint64_t end) = 0;
  virtual void peer_typing() = 0;
};

class CallControl {
 public:
  static constexpr size_t kMaxLineUnits = 160;        // UTF-16 code units of a chat line on the wire
  static constexpr uint64_t kTypingIntervalMs = 2000;  // at most one CHAT_TYPING per interval
  static constexpr uint32_t kAbortTicks = 3;           // ABORT ends on the tick after the third
  static constexpr uint32_t kDialingTicks = 60;        // DIALING ends after 60 silent ticks
  static constexpr uint32_t kVoiceTicks = 20;          // IN VOICE falls back after 20 silent ticks

  // listener may be null. sender, clock and listener must outlive the control.
  CallControl(const PeerAddress& peer, SecuredSender& sender, Clock& clock, CallControlListener* listener);
  CallControl(const CallControl&) = delete;
  CallControl& operator=(const CallControl&) = delete;

  // A call message body from the peer (the first word is the type).
  void receive(const uint8_t* body, size_t len);
  // Once a second.
  void tick();
  // The user sends a line; start/end are the line's positions in the history, returned by
  // line_delivered. Longer lines are cut to kMaxLineUnits on the wire.
  void send_line(std::u16string_view text, uint64_t start, uint64_t end);
  // The user changed the input text.
  void typing();
  // The call button: hangs up while DIALING or IN VOICE, else dials.
  void dial_or_hang_up();
  // OK and Cancel of the incoming-call question.
  void answer();
  void refuse();

  CallState state() const { return state_.load(std::memory_order_acquire); }
  PeerAddress peer() const;
  // The peer's identifier becomes known (a call opened for an address only).
  void bind(const PeerAddress& peer);
  VoiceFrameQueue& voice_queue() { return queue_; }
  // Chat lines not yet acknowledged.
  size_t pending_lines() const;
  uint32_t tick_counter() const;

 private:
  struct PendingLine {
    std::u16string text;
    uint32_t number = 0;
    uint64_t start = 0, end = 0;
  };
  struct Notice {
    enum Kind { state, ring, received, delivered, typing } kind;
    std::u16string text;
    uint64_t start = 0, end = 0;
  };
  // Collected under the lock, carried out after it.
  struct Work {
    std::vector<std::vector<uint8_t>> sends;
    std::vector<Notice> notices;
  };

  void set_state(Work& w, CallState s);
  void send_plain(Work& w, uint32_t type);
  void send_line_message(Work& w, const PendingLine& line);
  void filter_and_deliver(Work& w, uint32_t number, const uint8_t* text, size_t bytes);
  void finish(Work& w);

  SecuredSender& sender_;
  Clock& clock_;
  CallControlListener* listener_;
  VoiceFrameQueue queue_;
  std::atomic<CallState> state_{CallState::idle};

  mutable std::mutex lock_;  // the call-control lock: everything below
  PeerAddress peer_;
  std::list<PendingLine> pending_;
  uint32_t next_line_ = 0;
  uint32_t highest_received_ = 0;
  uint32_t window_bits_ = 0;
  uint32_t tick_counter_ = 0;
  uint64_t last_typing_ms_;
};

}  // namespace olm
