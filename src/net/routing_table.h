// The routing part of the node table: 256 buckets by XOR distance from the own NodeId, each a list
// of at most 20 node records (the most recently confirmed first) and 10 replacement slots for
// verified nodes that found their bucket full.
//
// Upkeep: a record is checked with PINGs only when it has been quiet for a while and either a
// candidate waits in its bucket's slots or it has been quiet for long; a record that answers none of
// kCheckPings PINGs gives its place to the first waiting candidate, or goes when none waits. A
// settled table therefore costs a PING now and then, not a steady stream.
//
// No lock of its own: the node table's lock guards it, and it sends its PINGs under that lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/clock.h"
#include "base/node_id.h"
#include "net/table_transport.h"
#include "net/table_wire.h"

namespace olm {

enum class RecordState : uint8_t {
  Confirmed,  // heard (or newly listed) and not under check
  Checking,   // quiet for a while; PINGs go out until it answers or has had kCheckPings
};

struct NodeRecord {
  static constexpr uint32_t kPinged = 1;    // a PING was sent since the last confirmation
  static constexpr uint32_t kAnswered = 2;  // confirmed over a session since then
  PeerAddress node;
  uint64_t last_confirmed = 0;
  uint64_t first_seen = 0;
  uint32_t flags = 0;
  uint32_t pings = 0;
  RecordState state = RecordState::Confirmed;
  uint64_t ping_sent_ms = 0;
};

// A record quiet this long is checked when a candidate waits for its bucket.
constexpr uint64_t kQuietBeforeCheckMs = 5 * 60'000;
// A record quiet this long is checked even when no candidate waits.
constexpr uint64_t kQuietRefreshMs = 15 * 60'000;
// PINGs of one check, this far apart (the first may be lost to a handshake).
constexpr uint32_t kCheckPings = 4;
constexpr uint64_t kCheckPingGapMs = 2000;
// A candidate waits in a slot at most this long.
constexpr uint64_t kSlotWaitMs = 60'000;
// With no candidate waiting, a bucket is looked at for long-quiet records this often.
constexpr uint64_t kQuietScanMs = 10'000;

class RoutingTable {
 public:
  enum class Insert { Ignored, Refreshed, Added, Slotted, Dropped };

  RoutingTable(const NodeId& own, TableTransport& transport, Clock& clock);

  // Insert or refresh (sender S, verified flag).
  Insert insert(const PeerAddress& s, bool verified);
  // The nodes for T as NODES lists them: T's bucket, the nearer buckets descending, then the
  // farther ones ascending; at most 20.
  std::vector<PeerAddress> nodes_for(const NodeId& target) const;
  // The `k` recorded nodes nearest to `key`, nearest first (identified nodes only); with
  // `confirmed_only`, only nodes heard over a session and not under check since.
  std::vector<PeerAddress> nearest(const NodeId& key, size_t k, bool confirmed_only = false) const;
  const NodeRecord* find(const NodeId& id) const;
  const NodeRecord* find_by_address(uint32_t ip) const;
  // An address-only record with this address and port.
  const NodeRecord* find_endpoint(const PeerAddress& a) const;
  // Removes the address-only record of a bootstrap address (the replier's, else the first).
  void remove_placeholder(const PeerAddress& replier);
  // One round of upkeep (the maintenance tick).
  void maintain(uint64_t now);

  size_t size() const;
  std::vector<NodeRecord> records(int bucket) const;
  std::vector<PeerAddress> slots(int bucket) const;
  void for_each(const std::function<void(int bucket, const NodeRecord&)>& fn) const;

 private:
  struct Slot {
    PeerAddress node;
    uint64_t since = 0;
  };
  struct Bucket {
    std::vector<NodeRecord> records;  // front: most recently confirmed
    std::vector<Slot> slots;          // occupied replacement slots, at most 10
    bool checking = false;            // a record may be under check
    uint64_t next_scan_ms = 0;        // with no candidate and no check, upkeep looks again then
  };
  // Buckets are kept from 255 downwards only as far as one is used: in a network of N nodes about
  // log2 N of them hold anything, so a table costs little more than its records.
  const Bucket* bucket(int bi) const;
  Bucket& bucket_to_fill(int bi);
  void maintain_bucket(Bucket& b, uint64_t now);
  void ping(NodeRecord& r, uint64_t now);

  const NodeId own_;
  TableTransport& transport_;
  Clock& clock_;
  std::vector<Bucket> buckets_;  // index 255 - bucket
};

}  // namespace olm
