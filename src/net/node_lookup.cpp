/*
 * Runs one node lookup on a KeyWalk: start seeds the walk and sends the first queries, feed takes
 * each NODES answer, tick sends queries due again and applies the time limit, and finish discards
 * the walk but keeps its query count. start_bootstrap only sets the state; the table itself sends
 * the bootstrap queries until the first answer turns it into a walk towards the own identifier.
 * target_ and found_ outlive the lookup, so result_for answers from the last finished one.
 */
#include "net/node_lookup.h"

#include "net/table_wire.h"

namespace olm {

const char* lookup_state_name(LookupState s) {
  switch (s) {
    case LookupState::Idle: return "idle";
    case LookupState::Bootstrapping: return "bootstrapping";
    case LookupState::Walking: return "walking";
    case LookupState::Found: return "found";
    case LookupState::Exhausted: return "exhausted";
    case LookupState::TimedOut: return "timed out";
  }
  return "?";
}

std::optional<PeerAddress> NodeLookup::result_for(const NodeId& target) const {
  if (found_ && target_ == target) return found_;
  return std::nullopt;
}

void NodeLookup::start(const NodeId& target, const std::vector<PeerAddress>& seeds, uint64_t now,
                       const KeyWalk::Send& send) {
  state_ = LookupState::Walking;
  target_ = target;
  // The previous result is cleared first, so result_for no longer answers for the old target.
  found_.reset();
  started_ms_ = now;
  walk_ = KeyWalk(target, own_, kLookupCandidates);
  for (const PeerAddress& p : seeds) walk_.offer(p);
  walk_.ask(now, send);
  // When no seed could be asked, the lookup ends Exhausted within this call.
  if (walk_.idle()) finish(LookupState::Exhausted);
}

void NodeLookup::start_bootstrap(uint64_t now) {
  state_ = LookupState::Bootstrapping;
  target_ = own_;
  found_.reset();
  started_ms_ = now;
  // No candidates are offered here; the walk fills from the nodes listed in the first answer.
  walk_ = KeyWalk(own_, own_, kLookupCandidates);
}

bool NodeLookup::feed(const PeerAddress& replier, const std::vector<PeerAddress>& listed, uint64_t now,
                      const KeyWalk::Send& send) {
  if (!in_progress()) return false;
  if (state_ == LookupState::Bootstrapping) {
    state_ = LookupState::Walking;  // the first answer: from here on a walk towards the own identifier
    // The clock restarts at the first answer, so kLookupLimitMs counts from there.
    started_ms_ = now;
  }
  // A bootstrap targets the own identifier, which is never taken as a result, so it walks until
  // exhausted or timed out.
  if (target_ != own_) {
    if (replier.id == target_) {
      found_ = replier;
      finish(LookupState::Found);
      return true;
    }
    for (const PeerAddress& n : listed)
      if (n.id == target_ && n.ip != 0) {
        found_ = n;
        finish(LookupState::Found);
        return true;
      }
  }
  walk_.answered(replier.id);
  for (const PeerAddress& n : listed) walk_.offer(n);
  walk_.ask(now, send);
  if (walk_.idle()) finish(LookupState::Exhausted);
  return false;
}

void NodeLookup::session_ready(const NodeId& id, uint64_t now, const KeyWalk::Send& send) {
  if (state_ == LookupState::Walking) walk_.session_ready(id, now, send);
}

void NodeLookup::tick(uint64_t now, const KeyWalk::Send& send) {
  // A bootstrap is skipped here, so it cannot time out before its first answer.
  if (state_ != LookupState::Walking) return;
  walk_.ask(now, send);
  if (walk_.idle())
    finish(LookupState::Exhausted);
  else if (now - started_ms_ >= kLookupLimitMs)
    finish(LookupState::TimedOut);
}

void NodeLookup::finish(LookupState end) {
  state_ = end;
  // The candidates are no longer needed; the query count stays for the figures.
  const uint32_t q = walk_.queries();
  walk_ = KeyWalk();
  queries_at_end_ = q;
}

LookupStatus NodeLookup::status() const {
  LookupStatus s;
  s.state = state_;
  s.in_progress = in_progress();
  s.bootstrap = bootstrapping();
  s.target = target_;
  s.found = found_;
  s.started_ms = started_ms_;
  // After finish the walk is reset, so the saved count is reported instead.
  s.queries = in_progress() ? walk_.queries() : queries_at_end_;
  return s;
}

}  // namespace olm
