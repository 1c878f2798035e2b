// The table of open call windows: slots of (window handle, peer), guarded by the call-window lock.
// The router of secured messages searches it for the window that takes a call message.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "voice/call_events.h"
#include "base/node_id.h"

namespace olm {

class CallWindowTable {
 public:
  struct Slot {
    WindowHandle window = 0;  // 0: free slot
    PeerAddress peer;         // empty identifier: not bound to a peer yet
  };

  // What the router found for a call message.
  struct Claim {
    WindowHandle window = 0;
    bool newly_bound = false;  // the slot was unbound and now carries the sender's identifier
  };

  // Puts a window into the first free slot (the table grows by 20 slots when full).
  void add(WindowHandle window, const PeerAddress& peer);
  // Frees the slot of this window; false when it has none.
  bool remove(WindowHandle window);
  // Changes the peer of a window's slot; false when it has none.
  bool set_peer(WindowHandle window, const PeerAddress& peer);
  std::optional<PeerAddress> peer_of(WindowHandle window) const;

  // Under the call-window lock, the first slot in order that has a window and whose identifier
  // equals `from.id` or is empty; an empty one is bound to the sender before the lock is released,
  // so two messages cannot both claim it.
  std::optional<Claim> claim(const PeerAddress& from);

  std::vector<Slot> snapshot() const;

 private:
  static constexpr size_t kGrowth = 20;
  mutable std::mutex lock_;  // the call-window lock, held alone
  std::vector<Slot> slots_;
};

}  // namespace olm
