#include "net/node_table.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "crypto/wide_hash.h"
#include "base/byte_order.h"

namespace olm {

namespace {

bool same_endpoint(const PeerAddress& a, const PeerAddress& b) { return a.ip == b.ip && a.port == b.port; }

}  // namespace

// --- Wire and distance helpers -----------------------------------------------------------------

void write_node_entry(uint8_t* out, const PeerAddress& node) {
  node.id.write(out);
  store_le32(out + 32, node.ip);
  store_le16(out + 36, node.port);
  out[38] = 0;
  out[39] = 0;
}

PeerAddress read_node_entry(const uint8_t* in) {
  PeerAddress a;
  a.id = NodeId::read(in);
  a.ip = load_le32(in + 32);
  a.port = load_le16(in + 36);
  return a;
}

NodeId node_distance(const NodeId& a, const NodeId& b) {
  NodeId d;
  for (size_t i = 0; i < 8; ++i) d.w[i] = a.w[i] ^ b.w[i];
  return d;
}

int compare_distance(const NodeId& a, const NodeId& b, const NodeId& t) {
  for (size_t i = 0; i < 8; ++i) {
    uint32_t da = a.w[i] ^ t.w[i];
    uint32_t db = b.w[i] ^ t.w[i];
    if (da != db) return da < db ? -1 : 1;
  }
  return 0;
}

int bucket_index(const NodeId& own, const NodeId& id) {
  for (int i = 0; i < 8; ++i) {
    uint32_t d = own.w[size_t(i)] ^ id.w[size_t(i)];
    if (d) return 255 - (i * 32 + std::countl_zero(d));
  }
  return -1;
}

std::vector<std::u16string_view> name_key_texts(std::u16string_view name) {
  std::vector<std::u16string_view> out;
  size_t pos = 0;
  for (int word = 0; word < 2; ++word) {
    size_t start = name.find_first_not_of(u' ', pos);
    if (start == std::u16string_view::npos) break;
    size_t end = name.find(u' ', start);
    if (end == std::u16string_view::npos) break;  // the last word is not followed by a space: no cut
    out.push_back(name.substr(start, end - start));
    pos = end;
  }
  size_t rest = name.find_first_not_of(u' ', pos);
  if (rest != std::u16string_view::npos) out.push_back(name.substr(rest));
  out.push_back(name);
  return out;
}

TableKey text_key(std::u16string_view text) {
  std::vector<uint8_t> bytes(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) store_le16(bytes.data() + 2 * i, uint16_t(text[i]));
  uint32_t words[8];
  digest256_of_bytes(words, bytes.data(), bytes.size());
  TableKey key;
  store_le32_words(key.data(), words, 8);
  return key;
}

std::vector<TableKey> name_keys(std::u16string_view name) {
  std::vector<TableKey> keys;
  for (auto t : name_key_texts(name)) keys.push_back(text_key(t));
  return keys;
}

NodeId key_as_id(const TableKey& key) { return NodeId::read(key.data()); }

void offer_closest(NameKeyRecord& rec, const PeerAddress& node, const NodeId& own) {
  if (node.id == own || node.ip == 0) return;
  for (int i = 0; i < rec.closest_count; ++i)
    if (rec.closest[size_t(i)] == node) return;
  if (rec.closest_count < int(kClosestSize)) {
    rec.closest[size_t(rec.closest_count++)] = node;
    return;
  }
  NodeId key = key_as_id(rec.key);
  size_t far = 0;
  for (size_t i = 1; i < kClosestSize; ++i)
    if (compare_distance(rec.closest[i].id, rec.closest[far].id, key) > 0) far = i;
  if (compare_distance(node.id, rec.closest[far].id, key) < 0) rec.closest[far] = node;
}

// --- Construction and the maintenance thread ------------------------------------------------------

NodeTable::NodeTable(const PeerAddress& own, std::u16string_view user_name, TableTransport& transport,
                     Clock& clock)
    : own_(own), transport_(transport), clock_(clock) {
  if (!user_name.empty()) {
    for (const TableKey& key : name_keys(user_name)) {
      NameKeyRecord rec;
      rec.key = key;
      rec.value = own_.id;
      publications_.push_back(rec);
    }
  }
}

NodeTable::~NodeTable() { stop(); }

void NodeTable::start() { maintenance_.start(std::chrono::milliseconds(1000), [this] { tick(); }); }

void NodeTable::stop() { maintenance_.stop(); }

// --- Sending -----------------------------------------------------------------------------------

void NodeTable::send_type(const PeerAddress& to, uint32_t type) {
  uint8_t b[4];
  store_le32(b, type);
  send(to, b, sizeof b);
}

void NodeTable::send_with_id(const PeerAddress& to, uint32_t type, const uint8_t* id32) {
  uint8_t b[36];
  store_le32(b, type);
  std::memcpy(b + 4, id32, 32);
  send(to, b, sizeof b);
}

void NodeTable::send_pair(const PeerAddress& to, uint32_t type, const TableKey& key, const uint8_t* value32) {
  uint8_t b[68];
  store_le32(b, type);
  std::memcpy(b + 4, key.data(), 32);
  std::memcpy(b + 36, value32, 32);
  send(to, b, sizeof b);
}

void NodeTable::send_nodes(const PeerAddress& to, uint32_t type, const std::vector<PeerAddress>& nodes) {
  uint8_t b[8 + kNodeEntryBytes * kBucketSize];
  size_t n = std::min(nodes.size(), kBucketSize);
  store_le32(b, type);
  store_le32(b + 4, uint32_t(n));
  for (size_t i = 0; i < n; ++i) write_node_entry(b + 8 + kNodeEntryBytes * i, nodes[i]);
  send(to, b, 8 + kNodeEntryBytes * n);
}

// --- Insert or refresh ---------------------------------------------------------------------------

bool NodeTable::insert_locked(const PeerAddress& s, bool verified) {
  int bi = bucket_index(own_.id, s.id);
  if (bi < 0) return false;
  Bucket& b = buckets_[size_t(bi)];
  const bool has_id = !s.id.empty();
  for (size_t i = 0; i < b.records.size(); ++i) {
    NodeRecord& r = b.records[i];
    if (has_id) {
      if (r.node.id != s.id) continue;
      if (verified || transport_.peer_status(s.id) == 0) {
        r.node.ip = s.ip;
        r.node.port = s.port;
      }
      if (verified) {
        r.last_confirmed = clock_.now_ms();
        r.flags |= NodeRecord::kAnswered;
        r.pings = 0;
        std::rotate(b.records.begin(), b.records.begin() + long(i), b.records.begin() + long(i) + 1);
      }
      return true;
    }
    if (r.node.id.empty() && same_endpoint(r.node, s)) return true;
  }
  if (b.records.size() < kBucketSize) {
    NodeRecord r;
    r.node = s;
    r.last_confirmed = r.first_seen = clock_.now_ms();
    b.records.push_back(r);
    return true;
  }
  if (verified && b.slots.size() < kReplacementSlots) {
    b.slots.push_back(s);
    return true;
  }
  return false;
}

void NodeTable::heard(const PeerAddress& sender, bool verified, HeardNodeRecorder* cache) {
  if (bucket_index(own_.id, sender.id) < 0) return;
  {
    std::lock_guard g(lock_);
    insert_locked(sender, verified);
  }
  if (cache) cache->record_heard(sender);
}

// --- Nodes for an identifier ------------------------------------------------------------------------

std::vector<PeerAddress> NodeTable::nodes_for_locked(const NodeId& target) const {
  std::vector<PeerAddress> out;
  int bi = bucket_index(own_.id, target);
  if (bi < 0) return out;
  auto take = [&](int i) {
    for (const NodeRecord& r : buckets_[size_t(i)].records) {
      if (out.size() >= kBucketSize) return;
      out.push_back(r.node);
    }
  };
  take(bi);
  for (int i = bi - 1; i >= 0 && out.size() < kBucketSize; --i) take(i);
  for (int i = bi + 1; i < int(kBucketCount) && out.size() < kBucketSize; ++i) take(i);
  return out;
}

std::vector<PeerAddress> NodeTable::nodes_for(const NodeId& target) const {
  std::lock_guard g(lock_);
  return nodes_for_locked(target);
}

// --- Lookup -----------------------------------------------------------------------------------------

bool NodeTable::find_node_locked(const NodeId& target, PeerAddress& out) {
  if (target.empty()) return false;
  if (target == own_.id) {
    out = own_;
    return true;
  }
  int bi = bucket_index(own_.id, target);
  if (bi >= 0) {
    for (const NodeRecord& r : buckets_[size_t(bi)].records)
      if (r.node.id == target) {
        out = r.node;
        return true;
      }
  }
  if (found_ && target_ == target) {
    out = *found_;
    return true;
  }
  const uint64_t now = clock_.now_ms();
  end_lookup_if_due_locked(now);
  if (in_progress_) return false;
  std::vector<PeerAddress> nodes = nodes_for_locked(target);
  for (size_t i = 0; i < kLookupCandidates; ++i)
    candidates_[i] = i < nodes.size() ? Candidate{nodes[i], false} : Candidate{};
  in_progress_ = true;
  target_ = target;
  found_.reset();
  lookup_started_ms_ = lookup_last_activity_ms_ = now;
  lookup_signalled_ = false;
  for (int i = 0; i < 3; ++i) send_query_locked();
  return false;
}

bool NodeTable::find_node(const NodeId& target, PeerAddress& out) {
  std::lock_guard g(lock_);
  return find_node_locked(target, out);
}

void NodeTable::send_query_locked() {
  Candidate* best = nullptr;
  for (Candidate& c : candidates_) {
    if (c.queried || c.node.ip == 0) continue;
    if (!best || compare_distance(c.node.id, best->node.id, target_) < 0) best = &c;
  }
  if (!best) return;
  best->queried = true;
  uint8_t id[32];
  target_.write(id);
  send_with_id(best->node, FIND_NODE, id);
  lookup_last_activity_ms_ = clock_.now_ms();
}

void NodeTable::feed_lookup_locked(const PeerAddress& replier, const std::vector<PeerAddress>& listed) {
  if (!in_progress_) return;
  lookup_last_activity_ms_ = clock_.now_ms();
  auto found = [&](const PeerAddress& a) {
    found_ = a;
    in_progress_ = false;  // the lookup ends when its target is learned
    lookup_signalled_ = true;
    lookup_cv_.notify_all();
  };
  if (target_ != own_.id) {
    if (replier.id == target_) return found(replier);
    for (const PeerAddress& n : listed)
      if (n.id == target_ && n.ip != 0) return found(n);
  }
  for (const PeerAddress& n : listed) {
    if (n.id.empty() || n.id == own_.id || n.ip == 0) continue;
    bool known = false;
    Candidate* free_place = nullptr;
    Candidate* farthest = nullptr;
    for (Candidate& c : candidates_) {
      if (c.node.ip == 0 && c.node.id.empty()) {
        if (!free_place) free_place = &c;
        continue;
      }
      if (c.node.id == n.id) {
        known = true;
        break;
      }
      if (!farthest || compare_distance(c.node.id, farthest->node.id, target_) > 0) farthest = &c;
    }
    if (known) continue;
    if (free_place)
      *free_place = Candidate{n, false};
    else if (farthest && compare_distance(n.id, farthest->node.id, target_) < 0)
      *farthest = Candidate{n, false};
  }
  for (int i = 0; i < 3; ++i) send_query_locked();
}

void NodeTable::end_lookup_if_due_locked(uint64_t now) {
  if (!in_progress_ || bootstrap_) return;
  if (now - lookup_started_ms_ >= kLookupLimitMs || now - lookup_last_activity_ms_ >= kLookupQuietMs)
    in_progress_ = false;
}

bool NodeTable::wait_lookup(std::chrono::milliseconds timeout) {
  std::unique_lock g(lock_);
  if (!lookup_cv_.wait_for(g, timeout, [this] { return lookup_signalled_; })) return false;
  lookup_signalled_ = false;
  return true;
}

void NodeTable::start_bootstrap() {
  std::lock_guard g(lock_);
  bootstrap_ = true;
  in_progress_ = true;
  target_ = own_.id;
  found_.reset();
  candidates_.fill(Candidate{});
  lookup_started_ms_ = lookup_last_activity_ms_ = clock_.now_ms();
}

// --- Other main-thread operations ---------------------------------------------------------------------

bool NodeTable::find_node_by_address(uint32_t ip, PeerAddress& out) {
  std::lock_guard g(lock_);
  for (const Bucket& b : buckets_)
    for (const NodeRecord& r : b.records)
      if (r.node.ip == ip) {
        out = r.node;
        return true;
      }
  return false;
}

void NodeTable::contact_ping(const PeerAddress& peer) {
  std::lock_guard g(lock_);
  int bi = bucket_index(own_.id, peer.id);
  if (bi < 0) return;
  for (const NodeRecord& r : buckets_[size_t(bi)].records)
    if (r.node.id == peer.id && (!peer.id.empty() || same_endpoint(r.node, peer))) {
      send_type(r.node, PING);
      return;
    }
  PeerAddress ignored;
  find_node_locked(peer.id, ignored);
  insert_locked(peer, false);
  send_type(peer, PING);
}

void NodeTable::search_name(std::u16string_view text) {
  std::lock_guard g(lock_);
  searches_.clear();
  if (text.empty()) return;
  for (const TableKey& key : name_keys(text)) {
    NameKeyRecord rec;
    rec.key = key;
    rebuild_closest_locked(rec);
    for (int i = 0; i < rec.closest_count; ++i) send_with_id(rec.closest[size_t(i)], FIND_VALUE, rec.key.data());
    rec.timer = 10;
    rec.state = 4;
    searches_.push_back(rec);
  }
}

// --- Publication and search records ------------------------------------------------------------------

void NodeTable::rebuild_closest_locked(NameKeyRecord& rec) {
  rec.closest_count = 0;
  for (const Bucket& b : buckets_)
    for (const NodeRecord& r : b.records) offer_closest(rec, r.node, own_.id);
}

void NodeTable::step_record_locked(NameKeyRecord& rec) {
  auto each_closest = [&](auto fn) {
    for (int i = 0; i < rec.closest_count; ++i) fn(rec.closest[size_t(i)]);
  };
  uint8_t value[32];
  rec.value.write(value);
  // An empty value is never stored: it would stand in front of the real pair for this key.
  const bool storable = !rec.value.empty();
  switch (rec.state) {
    case 0:
      rebuild_closest_locked(rec);
      each_closest([&](const PeerAddress& p) { send_with_id(p, FIND_VALUE, rec.key.data()); });
      rec.timer = 10;
      rec.state = 1;
      break;
    case 1:
      if (storable) each_closest([&](const PeerAddress& p) { send_pair(p, STORE, rec.key, value); });
      rec.timer = 10;
      rec.state = 2;
      break;
    case 2:
      each_closest([&](const PeerAddress& p) { send_with_id(p, FIND_VALUE, rec.key.data()); });
      rec.timer = 10;
      rec.state = 3;
      break;
    case 4:
      if (storable) each_closest([&](const PeerAddress& p) { send_pair(p, STORE, rec.key, value); });
      rec.timer = 10;
      rec.state = 5;
      break;
    default:  // 3 and 5
      rec.state = 0;
      break;
  }
}

// --- Maintenance ---------------------------------------------------------------------------------------

void NodeTable::maintain_bucket_locked(Bucket& b) {
  while (!b.slots.empty()) {
    NodeRecord* r = nullptr;
    size_t ri = 0;
    for (size_t i = 0; i < b.records.size(); ++i) {
      const uint32_t both = NodeRecord::kPinged | NodeRecord::kAnswered;
      if ((b.records[i].flags & both) != both) {
        r = &b.records[i];
        ri = i;
        break;
      }
    }
    if (!r) {
      for (NodeRecord& x : b.records) {
        x.flags = 0;
        x.pings = 0;
      }
      b.slots.clear();
      return;
    }
    if (!(r->flags & NodeRecord::kPinged)) {
      ++r->pings;
      r->flags = (r->flags | NodeRecord::kPinged) & ~NodeRecord::kAnswered;
      send_type(r->node, PING);
    } else if (r->pings <= 5) {
      ++r->pings;
      send_type(r->node, PING);
    } else {
      NodeRecord fresh;
      fresh.node = b.slots.front();
      fresh.last_confirmed = fresh.first_seen = clock_.now_ms();
      b.records[ri] = fresh;
      std::rotate(b.records.begin(), b.records.begin() + long(ri), b.records.begin() + long(ri) + 1);
      b.slots.erase(b.slots.begin());
    }
  }
}

void NodeTable::tick() {
  std::lock_guard g(lock_);
  for (Bucket& b : buckets_) maintain_bucket_locked(b);
  if (bootstrap_) {
    uint8_t id[32];
    own_.id.write(id);
    for (const Bucket& b : buckets_)
      for (const NodeRecord& r : b.records) send_with_id(r.node, FIND_NODE, id);
  }
  for (NameKeyRecord& rec : publications_) {
    if (rec.timer > 0)
      --rec.timer;
    else
      step_record_locked(rec);
  }
  for (NameKeyRecord& rec : searches_) {
    if (rec.timer > 0)
      --rec.timer;
    else
      step_record_locked(rec);
  }
  end_lookup_if_due_locked(clock_.now_ms());
}

// --- Messages ---------------------------------------------------------------------------------------------

const NodeTable::StoredPair* NodeTable::find_pair(const TableKey& key) const {
  auto it = pair_index_.find(key);
  if (it == pair_index_.end() || it->second.empty()) return nullptr;
  return &pairs_[it->second.front()];
}

void NodeTable::handle_store(const uint8_t* body, const PeerAddress& sender) {
  TableKey key, value;
  std::memcpy(key.data(), body + 4, 32);
  std::memcpy(value.data(), body + 36, 32);
  bool have = false;
  auto it = pair_index_.find(key);
  if (it != pair_index_.end())
    for (uint32_t i : it->second)
      if (pairs_[i].value == value) have = true;
  const bool empty_value = std::all_of(value.begin(), value.end(), [](uint8_t x) { return x == 0; });
  if (!have && !empty_value) {
    uint32_t& mine = pairs_per_sender_[sender.id.w];
    if (pairs_.size() >= kMaxStoredPairs || mine >= kMaxPairsPerSender) {
      if (mine == 0) pairs_per_sender_.erase(sender.id.w);
      return;  // the array cannot grow: nothing stored, nothing answered
    }
    ++mine;
    pair_index_[key].push_back(uint32_t(pairs_.size()));
    pairs_.push_back(StoredPair{key, value, sender.id});
  }
  send_type(sender, STORED);
}

void NodeTable::remove_bootstrap_placeholder_locked(const PeerAddress& replier) {
  int bi = bucket_index(own_.id, NodeId{});
  if (bi < 0) return;
  auto& recs = buckets_[size_t(bi)].records;
  auto it = std::find_if(recs.begin(), recs.end(),
                         [&](const NodeRecord& r) { return r.node.id.empty() && same_endpoint(r.node, replier); });
  if (it == recs.end())
    it = std::find_if(recs.begin(), recs.end(), [](const NodeRecord& r) { return r.node.id.empty(); });
  if (it != recs.end()) recs.erase(it);
}

void NodeTable::handle_message(const uint8_t* body, size_t n, const PeerAddress& sender, HeardNodeRecorder* cache) {
  if (!body || n < 4) return;
  const uint32_t type = load_le32(body);
  auto node_list = [&](std::vector<PeerAddress>& out) {
    if (n < 8) return false;
    uint64_t count = load_le32(body + 4);
    if (n < 8 + kNodeEntryBytes * count) return false;
    out.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i) out.push_back(read_node_entry(body + 8 + kNodeEntryBytes * i));
    return true;
  };
  switch (type) {
    case PING: {
      std::lock_guard g(lock_);
      send_type(sender, PONG);
      break;
    }
    case FIND_NODE:
      if (n >= 36) {
        std::lock_guard g(lock_);
        send_nodes(sender, NODES, nodes_for_locked(NodeId::read(body + 4)));
      }
      break;
    case STORE:
      if (n >= 68) {
        std::lock_guard g(lock_);
        handle_store(body, sender);
      }
      break;
    case FIND_VALUE:
      if (n >= 36) {
        TableKey key;
        std::memcpy(key.data(), body + 4, 32);
        std::lock_guard g(lock_);
        if (const StoredPair* p = find_pair(key))
          send_pair(sender, VALUE, p->key, p->value.data());
        else
          send_nodes(sender, VALUE_NODES, nodes_for_locked(key_as_id(key)));
      }
      break;
    case NODES: {
      std::vector<PeerAddress> listed;
      bool ok = node_list(listed);
      std::lock_guard g(lock_);
      if (ok) {
        feed_lookup_locked(sender, listed);
        for (const PeerAddress& a : listed) insert_locked(a, false);
      }
      if (bootstrap_) {
        remove_bootstrap_placeholder_locked(sender);
        bootstrap_ = false;
      }
      break;
    }
    case VALUE:
      if (n >= 68) {
        TableKey key;
        std::memcpy(key.data(), body + 4, 32);
        NodeId found = NodeId::read(body + 36);
        std::lock_guard g(lock_);
        for (NameKeyRecord& rec : publications_)
          if (rec.key == key) {
            rec.timer = 10;
            if (rec.state == 3) rec.state = 2;
          }
        for (NameKeyRecord& rec : searches_)
          if (rec.key == key && !found.empty()) {
            rec.value = found;
            rec.timer = 10;
            rec.state = 5;
            rec.closest_count = 0;
            PeerAddress ignored;
            find_node_locked(found, ignored);
          }
      }
      break;
    case VALUE_NODES: {
      std::vector<PeerAddress> listed;
      if (node_list(listed)) {
        std::lock_guard g(lock_);
        for (const PeerAddress& a : listed) {
          for (NameKeyRecord& rec : publications_) offer_closest(rec, a, own_.id);
          for (NameKeyRecord& rec : searches_) offer_closest(rec, a, own_.id);
        }
      }
      break;
    }
    case PONG:
    case STORED:
      break;
    default:
      return;
  }
  heard(sender, true, cache);
}

// --- Views ------------------------------------------------------------------------------------------------

std::vector<NodeRecord> NodeTable::bucket_records(int bucket) const {
  std::lock_guard g(lock_);
  if (bucket < 0 || bucket >= int(kBucketCount)) return {};
  return buckets_[size_t(bucket)].records;
}

std::vector<PeerAddress> NodeTable::replacement_slots(int bucket) const {
  std::lock_guard g(lock_);
  if (bucket < 0 || bucket >= int(kBucketCount)) return {};
  return buckets_[size_t(bucket)].slots;
}

size_t NodeTable::node_count() const {
  std::lock_guard g(lock_);
  size_t n = 0;
  for (const Bucket& b : buckets_) n += b.records.size();
  return n;
}

void NodeTable::for_each_record(const std::function<void(int bucket, const NodeRecord&)>& fn) const {
  std::lock_guard g(lock_);
  for (size_t i = 0; i < kBucketCount; ++i)
    for (const NodeRecord& r : buckets_[i].records) fn(int(i), r);
}

LookupStatus NodeTable::lookup_status() const {
  std::lock_guard g(lock_);
  return LookupStatus{in_progress_, bootstrap_, target_, found_, lookup_started_ms_};
}

std::vector<NameKeyRecord> NodeTable::publication_records() const {
  std::lock_guard g(lock_);
  return publications_;
}

std::vector<NameKeyRecord> NodeTable::search_records() const {
  std::lock_guard g(lock_);
  return searches_;
}

}  // namespace olm
