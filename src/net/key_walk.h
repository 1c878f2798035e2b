// A walk towards a key: the candidates nearest to it that are known so far, each asked in turn
// (three at a time), each answer bringing nodes that may be nearer still. A node lookup walks with
// FIND_NODE towards its target, a name publication or search with FIND_VALUE towards a key.
//
// A query sent to a node without a session is lost (the send starts the handshake), so such a
// candidate waits for its session and is asked again a second later, or at once when it is heard
// over a session; a query that gets no answer is sent again. A candidate is given up after
// kWalkMaxSends queries. The walk keeps no lock: its owner's lock (the table lock) guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/node_id.h"

namespace olm {

enum class CandidateState : uint8_t {
  Unasked,          // known, not asked yet
  Asked,            // a query went out over a session; its answer is awaited
  AwaitingSession,  // the query was lost because no session existed; asked again once there is one
  Answered,
  Unreachable,      // gave no answer to kWalkMaxSends queries
};

struct WalkCandidate {
  PeerAddress node;
  CandidateState state = CandidateState::Unasked;
  uint8_t sends = 0;
  uint64_t sent_ms = 0;
  uint64_t query_seq = 0;  // order of the last query among all walks (answers do not name their key)
};

constexpr uint64_t kWalkAnswerWaitMs = 2000;   // an unanswered query is sent again after this long
constexpr uint64_t kWalkSessionWaitMs = 1000;  // a query lost for want of a session: asked again after this long
constexpr uint8_t kWalkMaxSends = 4;
constexpr size_t kWalkParallel = 3;

class KeyWalk {
 public:
  // Sends the walk's query to a node; true when it went out over a session.
  using Send = std::function<bool(const PeerAddress&)>;

  KeyWalk() = default;
  KeyWalk(const NodeId& target, const NodeId& own, size_t width);

  const NodeId& target() const { return target_; }
  // Offers a node: taken while there is room, otherwise in place of the farthest candidate when it
  // is nearer. The own node, empty identifiers, address-less nodes and known candidates are not.
  bool offer(const PeerAddress& node);
  // Re-asks candidates whose query is due again, gives up those asked too often, and asks the
  // nearest unasked candidates while fewer than three queries are outstanding.
  void ask(uint64_t now, const Send& send);
  // An answer from `from`; false when it is not a candidate.
  bool answered(const NodeId& from);
  // The order number of the query awaiting `id`'s answer, or 0 when none does. An answer that does
  // not name its key (VALUE_NODES) belongs to the earliest query awaiting the sender.
  uint64_t pending_query(const NodeId& id) const;
  // `id` was heard over a session: a candidate waiting for one is asked at once.
  void session_ready(const NodeId& id, uint64_t now, const Send& send);

  // The `k` nearest candidates that may still answer have all answered: the walk gets no closer.
  bool settled(size_t k) const;
  // Nothing left to ask and nothing outstanding.
  bool idle() const;
  std::vector<PeerAddress> nearest_answered(size_t k) const;
  uint32_t queries() const { return queries_; }
  size_t outstanding() const;
  const std::vector<WalkCandidate>& candidates() const { return cands_; }

 private:
  void send_to(WalkCandidate& c, uint64_t now, const Send& send);

  NodeId target_;
  NodeId own_;
  size_t width_ = 0;
  std::vector<WalkCandidate> cands_;  // nearest to the target first
  uint32_t queries_ = 0;
};

}  // namespace olm
