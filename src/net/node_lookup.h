// The node lookup (one at a time): a walk of FIND_NODE queries towards a target until a NODES
// answer gives the target's address. Bootstrap is a lookup of the own identifier that begins by
// asking every node in the buckets, once a second, until the first NODES answer arrives; from that
// answer on it walks like any other lookup, so the nodes nearest to us learn of us and we of them.
//
// A lookup ends when its target's address is learned, when nothing is left to ask, or after
// kLookupLimitMs; a bootstrap does not time out before its first answer. No lock of its own: the
// node table's lock guards it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/node_id.h"
#include "net/key_walk.h"

namespace olm {

enum class LookupState : uint8_t {
  Idle,           // none has run yet
  Bootstrapping,  // asking every node in the buckets for the own identifier
  Walking,
  Found,
  Exhausted,      // every candidate answered or was given up without the target
  TimedOut,
};

const char* lookup_state_name(LookupState s);

// A lookup gives up after this long in all.
constexpr uint64_t kLookupLimitMs = 30000;

struct LookupStatus {
  LookupState state = LookupState::Idle;
  bool in_progress = false;  // bootstrapping or walking
  bool bootstrap = false;    // waiting for the first NODES answer of a bootstrap
  NodeId target;
  std::optional<PeerAddress> found;
  uint64_t started_ms = 0;
  uint32_t queries = 0;
};

class NodeLookup {
 public:
  explicit NodeLookup(const NodeId& own) : own_(own) {}

  bool in_progress() const { return state_ == LookupState::Bootstrapping || state_ == LookupState::Walking; }
  bool bootstrapping() const { return state_ == LookupState::Bootstrapping; }
  const NodeId& target() const { return target_; }
  // The address learned by the last lookup for `target`, if any.
  std::optional<PeerAddress> result_for(const NodeId& target) const;

  // Starts a walk towards `target` from `seeds` (the nodes for it from the buckets).
  void start(const NodeId& target, const std::vector<PeerAddress>& seeds, uint64_t now, const KeyWalk::Send& send);
  void start_bootstrap(uint64_t now);
  // A NODES answer from `replier`. Returns true when it gave the target's address.
  bool feed(const PeerAddress& replier, const std::vector<PeerAddress>& listed, uint64_t now, const KeyWalk::Send& send);
  void session_ready(const NodeId& id, uint64_t now, const KeyWalk::Send& send);
  // Once a second: queries due again, then the end conditions.
  void tick(uint64_t now, const KeyWalk::Send& send);

  LookupStatus status() const;
  const KeyWalk& walk() const { return walk_; }

 private:
  void finish(LookupState end);

  const NodeId own_;
  LookupState state_ = LookupState::Idle;
  NodeId target_;
  std::optional<PeerAddress> found_;
  uint64_t started_ms_ = 0;
  KeyWalk walk_;
  uint32_t queries_at_end_ = 0;
};

}  // namespace olm
