/*
 * Keeps a walk's candidates sorted by distance to the target, nearest first, and at most width_
 * long. ask() sends queries and retries them, answered() and session_ready() move candidates
 * between states, and settled(), idle() and nearest_answered() report the outcome to the owner.
 * Query order numbers come from one counter shared by every KeyWalk in the process, so numbers
 * from different walks can be compared.
 */
#include "net/key_walk.h"

#include <atomic>

#include "net/table_wire.h"

namespace olm {

namespace {
bool outstanding_state(CandidateState s) {
  return s == CandidateState::Asked || s == CandidateState::AwaitingSession;
}
}  // namespace

KeyWalk::KeyWalk(const NodeId& target, const NodeId& own, size_t width) : target_(target), own_(own), width_(width) {
  cands_.reserve(width);
}

bool KeyWalk::offer(const PeerAddress& node) {
  // Refused outright: no identifier, the own node, no IP address, or a walk that has no room at
  // all.
  if (node.id.empty() || node.id == own_ || node.ip == 0 || width_ == 0) return false;
  size_t pos = cands_.size();
  // The scan goes to the end even after a position is found, because a duplicate farther down must
  // still be refused.
  for (size_t i = 0; i < cands_.size(); ++i) {
    if (cands_[i].node.id == node.id) return false;
    // Only the first candidate that is farther than the node sets the position. Ties keep the
    // older candidate ahead.
    if (pos == cands_.size() && compare_distance(node.id, cands_[i].node.id, target_) < 0) pos = i;
  }
  // When the list is full and the node is no nearer than any candidate, pos equals width_.
  // Example: width 8, 8 candidates, node nearer than the 6th: it is inserted at index 5 and the
  // 9th entry is popped.
  if (pos >= width_) return false;
  cands_.insert(cands_.begin() + long(pos), WalkCandidate{node});
  if (cands_.size() > width_) cands_.pop_back();
  return true;
}

void KeyWalk::send_to(WalkCandidate& c, uint64_t now, const Send& send) {
  // The counter is shared by all walks, and it is pre-incremented, so the first number is 1. That
  // leaves 0 free to mean "no query" in pending_query().
  static std::atomic<uint64_t> sequence{0};
  c.query_seq = ++sequence;
  ++c.sends;
  ++queries_;
  c.sent_ms = now;
  c.state = send(c.node) ? CandidateState::Asked : CandidateState::AwaitingSession;
}

void KeyWalk::ask(uint64_t now, const Send& send) {
  for (WalkCandidate& c : cands_) {
    // A retry is sent only when its wait has run out: 2 s after a query sent over a session, 1 s
    // after one lost for want of a session.
    const bool due = (c.state == CandidateState::Asked && now - c.sent_ms >= kWalkAnswerWaitMs) ||
                     (c.state == CandidateState::AwaitingSession && now - c.sent_ms >= kWalkSessionWaitMs);
    if (!due) continue;
    // A candidate is given up only after the wait for its last allowed query has run out.
    if (c.sends >= kWalkMaxSends)
      c.state = CandidateState::Unreachable;
    else
      send_to(c, now, send);
  }
  // Retries above do not count against the limit. New candidates are asked nearest first, only
  // while fewer than kWalkParallel queries are outstanding.
  size_t busy = outstanding();
  for (WalkCandidate& c : cands_) {
    if (busy >= kWalkParallel) break;
    if (c.state != CandidateState::Unasked) continue;
    send_to(c, now, send);
    ++busy;
  }
}

bool KeyWalk::answered(const NodeId& from) {
  for (WalkCandidate& c : cands_)
    if (c.node.id == from) {
      // The state is set whatever it was before, even Unasked or Unreachable.
      c.state = CandidateState::Answered;
      return true;
    }
  return false;
}

uint64_t KeyWalk::pending_query(const NodeId& id) const {
  for (const WalkCandidate& c : cands_)
    if (c.node.id == id) return outstanding_state(c.state) ? c.query_seq : 0;
  return 0;
}

void KeyWalk::session_ready(const NodeId& id, uint64_t now, const Send& send) {
  for (WalkCandidate& c : cands_)
    if (c.node.id == id && c.state == CandidateState::AwaitingSession) {
      // When the send limit is already reached, the candidate is left for ask() to mark
      // Unreachable once its wait runs out.
      if (c.sends < kWalkMaxSends) send_to(c, now, send);
      return;
    }
}

bool KeyWalk::settled(size_t k) const {
  size_t seen = 0;
  // Example with k=3: Answered, Unreachable, Answered, Asked gives false. Answered, Unreachable,
  // Answered, Answered gives true. An empty list also gives true.
  for (const WalkCandidate& c : cands_) {
    if (seen >= k) break;
    if (c.state == CandidateState::Unreachable) continue;
    if (c.state != CandidateState::Answered) return false;
    ++seen;
  }
  return true;
}

bool KeyWalk::idle() const {
  for (const WalkCandidate& c : cands_)
    if (c.state == CandidateState::Unasked || outstanding_state(c.state)) return false;
  return true;
}

// Taken in list order, so these are the k nearest that answered.
std::vector<PeerAddress> KeyWalk::nearest_answered(size_t k) const {
  std::vector<PeerAddress> out;
  for (const WalkCandidate& c : cands_) {
    if (out.size() >= k) break;
    if (c.state == CandidateState::Answered) out.push_back(c.node);
  }
  return out;
}

size_t KeyWalk::outstanding() const {
  size_t n = 0;
  for (const WalkCandidate& c : cands_) n += outstanding_state(c.state);
  return n;
}

}  // namespace olm
