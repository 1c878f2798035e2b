// What a name publication and a name search keep per key, and what they need from the node table:
// the nodes nearest a key from the buckets, the clock, and the FIND_VALUE and STORE messages.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/node_id.h"
#include "net/key_walk.h"
#include "net/table_wire.h"

namespace olm {

enum class NameState : uint8_t {
  Waiting,     // the timer runs; then a walk towards the key starts
  Walking,     // FIND_VALUE towards the key, nearer and nearer
  Held,        // publication: stored on the nodes nearest the key; checked when the timer ends
  Confirming,  // publication: FIND_VALUE to each holder, a VALUE expected from every one
  Found,       // search: a VALUE gave the identifier
  GaveUp,      // search: its walks ended without a value
};

const char* name_state_name(NameState s);

// Width of the walk towards a key: the three nearest and spares for those that do not answer.
constexpr size_t kNameWalkWidth = 8;
// Seconds before a walk that found nobody is tried again, and between the checks of a held name.
constexpr int kNameRetrySeconds = 10;
constexpr int kHeldCheckSeconds = 10;
// Seconds a check waits for the holders' VALUE answers; unanswered holders are asked again every
// kConfirmResendSeconds meanwhile.
constexpr int kConfirmWaitSeconds = 10;
constexpr int kConfirmResendSeconds = 3;
// A held name walks again this often, to reach nodes nearer the key that joined meanwhile.
constexpr uint64_t kRewalkMs = 5 * 60'000;
// A search gives up after this many walks without a value.
constexpr int kSearchWalks = 3;

// A view of one key's record, for windows, tests and figures.
struct NameKeyRecord {
  TableKey key{};
  NodeId value;  // publication: the own NodeId; search: the found NodeId, empty until then
  NameState state = NameState::Waiting;
  int timer = 0;
  // Publication: the nodes holding the pair; otherwise the nearest candidates of the walk.
  std::array<PeerAddress, kClosestSize> closest{};
  int closest_count = 0;
  uint32_t queries = 0;  // FIND_VALUE sent for this key so far
  int walks = 0;
};

class NameMessenger {
 public:
  virtual ~NameMessenger() = default;
  virtual uint64_t now_ms() = 0;
  // The `k` nodes of the buckets nearest to `key`; with `confirmed_only`, only those heard over a
  // session lately.
  virtual std::vector<PeerAddress> nearest(const NodeId& key, size_t k, bool confirmed_only) = 0;
  // True when the query went out over a session.
  virtual bool find_value(const PeerAddress& to, const TableKey& key) = 0;
  virtual void store(const PeerAddress& to, const TableKey& key, const NodeId& value) = 0;
};

// One key of a publication or a search.
struct NameKeyEntry {
  TableKey key{};
  NodeId value;
  NameState state = NameState::Waiting;
  int timer = 0;
  KeyWalk walk;
  std::vector<PeerAddress> holders;
  uint32_t confirmed = 0;  // bit i: holders[i] answered VALUE in this check
  uint32_t queries = 0;    // of finished walks and checks; the running walk counts its own
  int walks = 0;
  uint64_t walked_ms = 0;

  void start_walk(const NodeId& own, NameMessenger& m);
  void end_walk();
  KeyWalk::Send sender(NameMessenger& m) const;
  // The order number of this key's query awaiting `from`, or 0.
  uint64_t pending_query(const NodeId& from) const;
  NameKeyRecord view() const;
};

// Of `entries`, the one whose query awaiting `from` went out first (its order number in `seq`);
// null when none awaits it.
NameKeyEntry* earliest_pending(std::vector<NameKeyEntry>& entries, const NodeId& from, uint64_t* seq);

}  // namespace olm
