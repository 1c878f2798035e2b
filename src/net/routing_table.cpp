/*
 * Keeps node records in buckets picked by bucket_index of the own identifier and the node's,
 * stored in a vector at index 255 minus the bucket number and grown only when a bucket is filled.
 * insert adds or refreshes records and parks verified newcomers in replacement slots when the
 * bucket is full. maintain, run each upkeep tick, PINGs quiet records and swaps ones that never
 * answer for waiting candidates. Lookups read the vector without growing it.
 */
#include "net/routing_table.h"

#include <algorithm>

#include "base/byte_order.h"

namespace olm {

namespace {
bool same_endpoint(const PeerAddress& a, const PeerAddress& b) { return a.ip == b.ip && a.port == b.port; }
}  // namespace

RoutingTable::RoutingTable(const NodeId& own, TableTransport& transport, Clock& clock)
    : own_(own), transport_(transport), clock_(clock) {}

// Gives null for numbers outside the range and for buckets below the lowest one kept: with buckets
// 255 to 250 kept, bucket(249) is null.
const RoutingTable::Bucket* RoutingTable::bucket(int bi) const {
  if (bi < 0 || bi >= int(kBucketCount)) return nullptr;
  const size_t d = size_t(255 - bi);
  return d < buckets_.size() ? &buckets_[d] : nullptr;
}

// Allocates every bucket from 255 down to bi: filling bucket 250 while only 255 is kept makes the
// size 6.
RoutingTable::Bucket& RoutingTable::bucket_to_fill(int bi) {
  const size_t d = size_t(255 - bi);
  if (d >= buckets_.size()) buckets_.resize(d + 1);
  return buckets_[d];
}

RoutingTable::Insert RoutingTable::insert(const PeerAddress& s, bool verified) {
  const int bi = bucket_index(own_, s.id);
  if (bi < 0) return Insert::Ignored;
  const uint64_t now = clock_.now_ms();
  Bucket& b = bucket_to_fill(bi);
  const bool has_id = !s.id.empty();
  for (size_t i = 0; i < b.records.size(); ++i) {
    NodeRecord& r = b.records[i];
    // An identified sender matches only by identifier; an address-only one matches only an
    // address-only record with the same address and port.
    if (has_id) {
      if (r.node.id != s.id) continue;
      // An unverified report changes a known node's address only while the peer table sees it as
      // offline.
      if (verified || transport_.peer_status(s.id) == 0) {
        r.node.ip = s.ip;
        r.node.port = s.port;
      }
      if (verified) {
        r.last_confirmed = now;
        r.flags |= NodeRecord::kAnswered;
        r.pings = 0;
        r.state = RecordState::Confirmed;
        // Moves record i to the front and shifts the earlier ones back by one: with i = 3, a b c d
        // e becomes d a b c e.
        std::rotate(b.records.begin(), b.records.begin() + long(i), b.records.begin() + long(i) + 1);
      }
      return Insert::Refreshed;
    }
    if (r.node.id.empty() && same_endpoint(r.node, s)) return Insert::Refreshed;
  }
  if (b.records.size() < kBucketSize) {
    NodeRecord r;
    r.node = s;
    r.last_confirmed = r.first_seen = now;
    if (verified) r.flags = NodeRecord::kAnswered;
    b.records.push_back(r);
    return Insert::Added;
  }
  // A full bucket takes only verified newcomers, and only as candidates. A candidate already
  // waiting gets its address updated but keeps its waiting start.
  if (!verified) return Insert::Dropped;
  for (Slot& slot : b.slots)
    if (slot.node.id == s.id) {
      slot.node = s;
      return Insert::Slotted;
    }
  if (b.slots.size() >= kReplacementSlots) return Insert::Dropped;
  b.slots.push_back(Slot{s, now});
  return Insert::Slotted;
}

std::vector<PeerAddress> RoutingTable::nodes_for(const NodeId& target) const {
  std::vector<PeerAddress> out;
  const int bi = bucket_index(own_, target);
  if (bi < 0) return out;
  auto take = [&](int i) {
    const Bucket* b = bucket(i);
    if (!b) return;
    for (const NodeRecord& r : b->records) {
      if (out.size() >= kBucketSize) return;
      out.push_back(r.node);
    }
  };
  take(bi);
  const int lowest = 256 - int(buckets_.size());  // buckets below this one are all empty
  for (int i = bi - 1; i >= lowest && out.size() < kBucketSize; --i) take(i);
  for (int i = bi + 1; i < int(kBucketCount) && out.size() < kBucketSize; ++i) take(i);
  return out;
}

std::vector<PeerAddress> RoutingTable::nearest(const NodeId& key, size_t k, bool confirmed_only) const {
  std::vector<PeerAddress> out;
  for (const Bucket& b : buckets_)
    for (const NodeRecord& r : b.records) {
      if (r.node.id.empty() || r.node.ip == 0) continue;
      if (confirmed_only && !(r.flags & NodeRecord::kAnswered)) continue;
      // Keeps out sorted nearest first and cut to k. The record goes before the first entry it is
      // nearer than, and is skipped when that place is k or later.
      auto pos = std::find_if(out.begin(), out.end(),
                              [&](const PeerAddress& o) { return compare_distance(r.node.id, o.id, key) < 0; });
      if (size_t(pos - out.begin()) >= k) continue;
      out.insert(pos, r.node);
      if (out.size() > k) out.pop_back();
    }
  return out;
}

const NodeRecord* RoutingTable::find(const NodeId& id) const {
  const Bucket* b = bucket(bucket_index(own_, id));
  if (!b || id.empty()) return nullptr;
  for (const NodeRecord& r : b->records)
    if (r.node.id == id) return &r;
  return nullptr;
}

const NodeRecord* RoutingTable::find_by_address(uint32_t ip) const {
  for (size_t d = buckets_.size(); d-- > 0;)  // bucket 0 first
    for (const NodeRecord& r : buckets_[d].records)
      if (r.node.ip == ip) return &r;
  return nullptr;
}

const NodeRecord* RoutingTable::find_endpoint(const PeerAddress& a) const {
  // Address-only records sit in the bucket that bucket_index gives for an empty identifier, so
  // only that bucket is searched.
  const Bucket* b = bucket(bucket_index(own_, NodeId{}));
  if (!b) return nullptr;
  for (const NodeRecord& r : b->records)
    if (r.node.id.empty() && same_endpoint(r.node, a)) return &r;
  return nullptr;
}

void RoutingTable::remove_placeholder(const PeerAddress& replier) {
  const int bi = bucket_index(own_, NodeId{});
  // Checked before bucket_to_fill so that a removal never grows the vector.
  if (bi < 0 || !bucket(bi)) return;
  auto& recs = bucket_to_fill(bi).records;
  auto it = std::find_if(recs.begin(), recs.end(),
                         [&](const NodeRecord& r) { return r.node.id.empty() && same_endpoint(r.node, replier); });
  if (it == recs.end())
    it = std::find_if(recs.begin(), recs.end(), [](const NodeRecord& r) { return r.node.id.empty(); });
  if (it != recs.end()) recs.erase(it);
}

void RoutingTable::ping(NodeRecord& r, uint64_t now) {
  ++r.pings;
  // The record stays unanswered until a verified insert resets its flags, pings and state. A PING
  // that send_table could not deliver still counts.
  r.flags = (r.flags | NodeRecord::kPinged) & ~NodeRecord::kAnswered;
  r.state = RecordState::Checking;
  r.ping_sent_ms = now;
  uint8_t body[4];
  store_le32(body, PING);
  transport_.send_table(r.node, body, sizeof body);
}

void RoutingTable::maintain_bucket(Bucket& b, uint64_t now) {
  // Only skipped while nothing is under check and no candidate waits; a waiting candidate makes
  // every tick look at the bucket.
  if (!b.checking && b.slots.empty() && now < b.next_scan_ms) return;
  // Checks under way: PING again, or give the place up after kCheckPings unanswered ones.
  bool checking = false;
  for (size_t i = 0; i < b.records.size();) {
    NodeRecord& r = b.records[i];
    if (r.state != RecordState::Checking) {
      ++i;
      continue;
    }
    if (now - r.ping_sent_ms < kCheckPingGapMs) {
      checking = true;
      ++i;
      continue;
    }
    // With a 2000 ms gap and 4 PINGs, PINGs go out about 0, 2, 4 and 6 s into the check, and the
    // record is given up no sooner than 8 s in.
    if (r.pings < kCheckPings) {
      ping(r, now);
      checking = true;
      ++i;
      continue;
    }
    // The candidate takes the front with no flags, so nearest with confirmed_only skips it until
    // it is confirmed. The front insert shifts the unvisited records up by one, so ++i reaches the
    // next one.
    if (!b.slots.empty()) {
      NodeRecord fresh;
      fresh.node = b.slots.front().node;
      fresh.last_confirmed = b.slots.front().since;
      fresh.first_seen = now;
      b.slots.erase(b.slots.begin());
      b.records.erase(b.records.begin() + long(i));
      b.records.insert(b.records.begin(), fresh);
      ++i;
    } else {
      // i stays, and now names the next record.
      b.records.erase(b.records.begin() + long(i));
    }
  }
  std::erase_if(b.slots, [&](const Slot& s) { return now - s.since >= kSlotWaitMs; });
  b.checking = checking;
  if (checking || b.records.empty()) return;
  if (b.slots.empty()) b.next_scan_ms = now + kQuietScanMs;

  // One check at a time per bucket: the record heard least recently, when it has been quiet long
  // enough for the reason at hand.
  NodeRecord* quiet = &b.records.front();
  for (NodeRecord& r : b.records)
    if (r.last_confirmed < quiet->last_confirmed) quiet = &r;
  const uint64_t quiet_for = now - quiet->last_confirmed;
  const bool check = b.slots.empty() ? quiet_for >= kQuietRefreshMs : quiet_for >= kQuietBeforeCheckMs;
  if (check) {
    ping(*quiet, now);
    b.checking = true;
  } else {
    b.slots.clear();  // every record was heard lately: no place for a newcomer
  }
}

void RoutingTable::maintain(uint64_t now) {
  for (Bucket& b : buckets_) maintain_bucket(b, now);
}

size_t RoutingTable::size() const {
  size_t n = 0;
  for (const Bucket& b : buckets_) n += b.records.size();
  return n;
}

std::vector<NodeRecord> RoutingTable::records(int bi) const {
  const Bucket* b = bucket(bi);
  return b ? b->records : std::vector<NodeRecord>{};
}

std::vector<PeerAddress> RoutingTable::slots(int bi) const {
  std::vector<PeerAddress> out;
  if (const Bucket* b = bucket(bi))
    for (const Slot& s : b->slots) out.push_back(s.node);
  return out;
}

void RoutingTable::for_each(const std::function<void(int bucket, const NodeRecord&)>& fn) const {
  // Calls fn from the lowest-numbered kept bucket up to 255, each bucket's records front first.
  for (size_t d = buckets_.size(); d-- > 0;)
    for (const NodeRecord& r : buckets_[d].records) fn(255 - int(d), r);
}

}  // namespace olm
