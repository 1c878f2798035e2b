/*
 * Helpers for one key's record, shared by publication and search. They build a walk from the
 * nearest bucket nodes, produce the FIND_VALUE sender, route answers that name no key, and
 * summarise a record for display.
 */
#include "net/name_key_record.h"

namespace olm {

const char* name_state_name(NameState s) {
  switch (s) {
    case NameState::Waiting: return "waiting";
    case NameState::Walking: return "walking";
    case NameState::Held: return "held";
    case NameState::Confirming: return "confirming";
    case NameState::Found: return "found";
    case NameState::GaveUp: return "gave up";
  }
  return "?";
}

KeyWalk::Send NameKeyEntry::sender(NameMessenger& m) const {
  // The key is copied into the lambda, but the messenger is captured by reference, so it must
  // outlive the returned Send.
  const TableKey k = key;
  return [&m, k](const PeerAddress& to) { return m.find_value(to, k); };
}

void NameKeyEntry::start_walk(const NodeId& own, NameMessenger& m) {
  const NodeId target = key_as_id(key);
  walk = KeyWalk(target, own, kNameWalkWidth);
  // Seeded from all bucket nodes, not only those confirmed over a session. The first queries go
  // out at once.
  for (const PeerAddress& p : m.nearest(target, kNameWalkWidth, false)) walk.offer(p);
  state = NameState::Walking;
  ++walks;
  walk.ask(m.now_ms(), sender(m));
}

uint64_t NameKeyEntry::pending_query(const NodeId& from) const {
  return state == NameState::Walking ? walk.pending_query(from) : 0;
}

// The entry whose query awaiting `from` went out first; null when none awaits it.
NameKeyEntry* earliest_pending(std::vector<NameKeyEntry>& entries, const NodeId& from, uint64_t* seq) {
  NameKeyEntry* best = nullptr;
  uint64_t best_seq = 0;
  // Order numbers only grow, so the smallest nonzero one is the query sent first. Example: numbers
  // 0, 17, 9 pick the third entry.
  for (NameKeyEntry& e : entries) {
    const uint64_t q = e.pending_query(from);
    if (q && (!best || q < best_seq)) {
      best = &e;
      best_seq = q;
    }
  }
  if (seq) *seq = best_seq;
  return best;
}

void NameKeyEntry::end_walk() {
  // The walk's count is added before the walk is reset, so view() keeps the total.
  queries += walk.queries();
  walk = KeyWalk();
}

NameKeyRecord NameKeyEntry::view() const {
  NameKeyRecord v;
  v.key = key;
  v.value = value;
  v.state = state;
  v.timer = timer;
  v.queries = queries + walk.queries();
  v.walks = walks;
  // Holders are shown when there are any. Otherwise the walk's candidates are shown, which is
  // empty after end_walk().
  if (!holders.empty()) {
    for (const PeerAddress& h : holders)
      if (v.closest_count < int(kClosestSize)) v.closest[size_t(v.closest_count++)] = h;
  } else {
    for (const WalkCandidate& c : walk.candidates())
      if (v.closest_count < int(kClosestSize)) v.closest[size_t(v.closest_count++)] = c.node;
  }
  return v;
}

}  // namespace olm
