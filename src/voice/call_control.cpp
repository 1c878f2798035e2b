/*
 * Runs chat and call signalling with one peer over secured MSG_CALL messages. Each entry point
 * collects the bodies to send and the listener notices in a Work while holding lock_. finish()
 * sends and notifies afterwards; it takes lock_ itself through peer(), so it runs after the lock
 * is released. tick() repeats hello, unacknowledged lines, ring and accept, and runs the timeouts.
 * Any received message sets tick_counter_ back to 0. Chat lines are numbered from 0 and
 * acknowledged by number, and the receiver drops duplicates with a 32-line bit window.
 */
#include "voice/call_control.h"

#include "base/byte_order.h"

namespace olm {

CallControl::CallControl(const PeerAddress& peer, SecuredSender& sender, Clock& clock, CallControlListener* listener)
    : sender_(sender), clock_(clock), listener_(listener), peer_(peer), last_typing_ms_(clock.now_ms()) {}

PeerAddress CallControl::peer() const {
  std::lock_guard g(lock_);
  return peer_;
}

void CallControl::bind(const PeerAddress& peer) {
  std::lock_guard g(lock_);
  peer_ = peer;
}

size_t CallControl::pending_lines() const {
  std::lock_guard g(lock_);
  return pending_.size();
}

uint32_t CallControl::tick_counter() const {
  std::lock_guard g(lock_);
  return tick_counter_;
}

void CallControl::set_state(Work& w, CallState s) {
  // state_ is atomic so the audio thread can read it without the lock. The notice carries no
  // value: finish() reports the state as it is at delivery.
  state_.store(s, std::memory_order_release);
  w.notices.push_back({Notice::state, {}, 0, 0});
}

void CallControl::send_plain(Work& w, uint32_t type) {
  std::vector<uint8_t> body(4);
  store_le32(body.data(), type);
  w.sends.push_back(std::move(body));
}

void CallControl::send_line_message(Work& w, const PendingLine& line) {
  // The body is CHAT_LINE, then the line number, then UTF-16LE text, so 3 units make 14 bytes.
  std::vector<uint8_t> body(8 + 2 * line.text.size());
  store_le32(body.data(), CHAT_LINE);
  store_le32(body.data() + 4, line.number);
  for (size_t i = 0; i < line.text.size(); ++i) store_le16(body.data() + 8 + 2 * i, uint16_t(line.text[i]));
  w.sends.push_back(std::move(body));
}

void CallControl::finish(Work& w) {
  PeerAddress to = peer();
  // Bodies go out in the order they were collected, to the peer as it is at this moment.
  for (const auto& body : w.sends) sender_.send_secured(to, MSG_CALL, body.data(), body.size());
  if (!listener_) return;
  for (auto& n : w.notices) {
    switch (n.kind) {
      case Notice::state: listener_->state_changed(state()); break;
      case Notice::ring: listener_->ring(); break;
      case Notice::received: listener_->line_received(std::move(n.text)); break;
      case Notice::delivered: listener_->line_delivered(n.start, n.end); break;
      case Notice::typing: listener_->peer_typing(); break;
    }
  }
}

void CallControl::filter_and_deliver(Work& w, uint32_t n, const uint8_t* text, size_t bytes) {
  // Bit 31 of window_bits_ stands for line highest_received_, and bit 31-k for line
  // highest_received_-k.
  const uint32_t h = highest_received_;
  bool deliver;
  if (n > h) {
    deliver = true;
    const uint32_t advance = n - h;
    window_bits_ = advance >= 32 ? 0 : window_bits_ >> advance;
    window_bits_ |= 0x80000000u;
    highest_received_ = n;
  } else if (h == 0 && n == 0 && (window_bits_ & 0x80000000u)) {
    // Line 0 is already here and nothing after it: a resent copy. (The window is cleared whenever
    // the numbering starts again, so the first line of a new conversation is still shown.)
    deliver = false;
  } else if (h != 0 && n != 0 && h - n < 32) {
    // With h=10 and n=8 the bit is 29; if it is already set, the copy is dropped.
    const uint32_t bit = 1u << (31 - (h - n));
    deliver = !(window_bits_ & bit);
    window_bits_ |= bit;
  } else {
    deliver = true;
    highest_received_ = n;
    window_bits_ = 0x80000000u;
  }
  if (!deliver) return;
  // The peer's text is bounded like our own lines; an odd trailing byte is no code unit.
  size_t units = bytes / 2;
  if (units > kMaxLineUnits) units = kMaxLineUnits;
  // The text is cut to kMaxLineUnits code units.
  Notice notice{Notice::received, std::u16string(units, u'\0'), 0, 0};
  for (size_t i = 0; i < units; ++i) notice.text[i] = char16_t(load_le16(text + 2 * i));
  w.notices.push_back(std::move(notice));
}

void CallControl::receive(const uint8_t* body, size_t len) {
  // A body too short for its type word is ignored.
  if (!body || len < 4) return;
  const uint32_t type = load_le32(body);
  if (type == VOICE_FRAME) {
    // The hot path: no lock of the control beyond the tick counter.
    {
      std::lock_guard g(lock_);
      // Every message, voice included, sets the counter to 0, so the timeouts in tick() count
      // ticks with nothing heard from the peer.
      tick_counter_ = 0;
    }
    // Voice frames that arrive outside IN_VOICE are dropped.
    if (state() == CallState::in_voice) queue_.put(body + 4, len - 4);
    return;
  }
  Work w;
  {
    std::lock_guard g(lock_);
    tick_counter_ = 0;
    const CallState s = state();
    switch (type) {
      case CALL_HELLO:
        send_plain(w, CALL_HELLO_REPLY);
        // The reply always goes out. A hello in any other state, in voice or dialing included,
        // goes to CONNECTED and starts the numbering and the duplicate window again.
        if (s != CallState::connected) {
          next_line_ = 0;
          highest_received_ = 0;
          window_bits_ = 0;
          set_state(w, CallState::connected);
        }
        break;
      case CALL_HELLO_REPLY:
        // Dialing and in-voice calls ignore a hello reply.
        if (s == CallState::idle || s == CallState::connection || s == CallState::abort)
          set_state(w, CallState::connected);
        break;
      case CHAT_LINE: {
        // A line with no text bytes is neither acknowledged nor shown.
        if (len <= 8) break;
        const uint32_t number = load_le32(body + 4);
        // Duplicates are acknowledged too, so a peer whose acknowledgement was lost stops sending
        // the line again.
        std::vector<uint8_t> ack(8);
        store_le32(ack.data(), CHAT_ACK);
        store_le32(ack.data() + 4, number);
        w.sends.push_back(std::move(ack));
        filter_and_deliver(w, number, body + 8, len - 8);
        break;
      }
      case CHAT_ACK: {
        if (len < 8) break;
        const uint32_t number = load_le32(body + 4);
        // Only the first pending line with that number is removed; an unknown or repeated
        // acknowledgement changes nothing.
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
          if (it->number != number) continue;
          w.notices.push_back({Notice::delivered, {}, it->start, it->end});
          pending_.erase(it);
          break;
        }
        break;
      }
      case CALL_RING:
        switch (s) {
          case CallState::idle:
            set_state(w, CallState::connected);
            w.notices.push_back({Notice::ring, {}, 0, 0});
            break;
          case CallState::connection:
          case CallState::connected: w.notices.push_back({Notice::ring, {}, 0, 0}); break;
          // After a refusal, further rings get a hang-up.
          case CallState::abort: send_plain(w, CALL_HANGUP); break;
          // When both sides dial at once, the ring connects the call at once and is answered with
          // an accept.
          case CallState::dialing:
            queue_.clear_playout();
            set_state(w, CallState::in_voice);
            send_plain(w, CALL_ACCEPT);
            break;
          // The accept is repeated so a peer still dialing can move to IN_VOICE.
          case CallState::in_voice: send_plain(w, CALL_ACCEPT); break;
        }
        break;
      // A hang-up goes to IDLE from any state.
      case CALL_HANGUP: set_state(w, CallState::idle); break;
      case CALL_ACCEPT:
        if (s == CallState::dialing) {
          queue_.clear_playout();
          set_state(w, CallState::in_voice);
        } else if (s != CallState::in_voice) {
          send_plain(w, CALL_HANGUP);
        }
        break;
      case CHAT_TYPING: w.notices.push_back({Notice::typing, {}, 0, 0}); break;
      default: break;
    }
  }
  finish(w);
}

void CallControl::tick() {
  Work w;
  {
    std::lock_guard g(lock_);
    const CallState s = state();
    // While connecting, only the hello repeats. In IDLE nothing is sent, and pending lines wait
    // for the next connection.
    if (s == CallState::connection) {
      send_plain(w, CALL_HELLO);
    } else if (s == CallState::idle) {
      tick_counter_ = 0;
    } else {
      for (const auto& line : pending_) send_line_message(w, line);
    }
    if (s == CallState::abort) {
      // Abort returns to IDLE on the tick that takes the counter past kAbortTicks, and each
      // message from the peer starts that count again.
      if (++tick_counter_ > kAbortTicks) set_state(w, CallState::idle);
    } else if (s == CallState::dialing) {
      ++tick_counter_;
      send_plain(w, CALL_RING);
      if (tick_counter_ > kDialingTicks) set_state(w, CallState::idle);
    } else if (s == CallState::in_voice) {
      ++tick_counter_;
      send_plain(w, CALL_ACCEPT);
      // With nothing heard for more than kVoiceTicks ticks, the call drops back to dialing and
      // rings on the next tick.
      if (tick_counter_ > kVoiceTicks) set_state(w, CallState::dialing);
    }
  }
  finish(w);
}

void CallControl::send_line(std::u16string_view text, uint64_t start, uint64_t end) {
  Work w;
  {
    std::lock_guard g(lock_);
    // Sending from IDLE opens a connection first and starts the numbering again, so this line gets
    // number 0.
    if (state() == CallState::idle) {
      state_.store(CallState::connection, std::memory_order_release);
      send_plain(w, CALL_HELLO);
      next_line_ = 0;
      highest_received_ = 0;
      window_bits_ = 0;
      w.notices.push_back({Notice::state, {}, 0, 0});
    }
    // The line is cut to kMaxLineUnits before it is numbered, sent and kept for resending.
    PendingLine line{std::u16string(text.substr(0, kMaxLineUnits)), next_line_++, start, end};
    send_line_message(w, line);
    pending_.push_back(std::move(line));
  }
  finish(w);
}

void CallControl::typing() {
  Work w;
  {
    std::lock_guard g(lock_);
    const uint64_t now = clock_.now_ms();
    // At most one typing notice goes out per kTypingIntervalMs.
    if (now - last_typing_ms_ <= kTypingIntervalMs) return;
    last_typing_ms_ = now;
    send_plain(w, CHAT_TYPING);
  }
  finish(w);
}

void CallControl::dial_or_hang_up() {
  Work w;
  {
    std::lock_guard g(lock_);
    const CallState s = state();
    // In DIALING or IN_VOICE this hangs up; from any other state, abort and connection included,
    // it starts dialing.
    if (s == CallState::dialing || s == CallState::in_voice) {
      set_state(w, CallState::idle);
      send_plain(w, CALL_HANGUP);
    } else {
      tick_counter_ = 0;
      set_state(w, CallState::dialing);
      send_plain(w, CALL_RING);
    }
  }
  finish(w);
}

void CallControl::answer() {
  Work w;
  {
    std::lock_guard g(lock_);
    // Old queued frames are dropped before the call starts. No accept is sent here; tick() sends
    // one on each tick while in voice.
    queue_.clear_playout();
    tick_counter_ = 0;
    set_state(w, CallState::in_voice);
  }
  finish(w);
}

void CallControl::refuse() {
  Work w;
  {
    std::lock_guard g(lock_);
    tick_counter_ = 0;
    // ABORT answers rings with a hang-up until tick() times it out to IDLE.
    set_state(w, CallState::abort);
    send_plain(w, CALL_HANGUP);
  }
  finish(w);
}

}  // namespace olm
