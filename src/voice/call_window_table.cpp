/*
 * Each method scans the slot vector under one lock, matching by window handle or peer identifier.
 * A freed slot is zeroed and reused by the next add, so slot order is not insertion order.
 */
#include "voice/call_window_table.h"

namespace olm {

void CallWindowTable::add(WindowHandle window, const PeerAddress& peer) {
  std::lock_guard g(lock_);
  for (Slot& s : slots_) {
    if (s.window == 0) {
      s.window = window;
      s.peer = peer;
      return;
    }
  }
  // Capacity grows by a fixed 20 slots rather than by the vector's own growth.
  if (slots_.size() == slots_.capacity()) slots_.reserve(slots_.size() + kGrowth);
  slots_.push_back(Slot{window, peer});
}

bool CallWindowTable::remove(WindowHandle window) {
  std::lock_guard g(lock_);
  for (Slot& s : slots_) {
    // The nonzero test keeps a call with 0 from matching and clearing a free slot.
    if (s.window == window && window != 0) {
      s = Slot{};
      return true;
    }
  }
  return false;
}

bool CallWindowTable::set_peer(WindowHandle window, const PeerAddress& peer) {
  std::lock_guard g(lock_);
  for (Slot& s : slots_) {
    if (s.window == window && window != 0) {
      s.peer = peer;
      return true;
    }
  }
  return false;
}

std::optional<PeerAddress> CallWindowTable::peer_of(WindowHandle window) const {
  std::lock_guard g(lock_);
  for (const Slot& s : slots_)
    if (s.window == window && window != 0) return s.peer;
  return std::nullopt;
}

std::optional<CallWindowTable::Claim> CallWindowTable::claim(const PeerAddress& from) {
  std::lock_guard g(lock_);
  for (Slot& s : slots_) {
    // Free slots carry no peer and are skipped.
    if (s.window == 0) continue;
    // Slots are tried in order, so an earlier unbound slot takes the message before a later slot
    // bound to this sender.
    if (s.peer.id == from.id) return Claim{s.window, false};
    if (s.peer.id.empty()) {
      // Only the identifier is copied; the rest of the slot's address stays as it was.
      s.peer.id = from.id;
      return Claim{s.window, true};
    }
  }
  return std::nullopt;
}

std::vector<CallWindowTable::Slot> CallWindowTable::snapshot() const {
  std::lock_guard g(lock_);
  return slots_;
}

}  // namespace olm
