/*
 * Joins the routing table, lookup, name publication, name search and stored pairs under one lock.
 * Messages from the receive thread arrive through handle_message, which answers them or passes
 * them to the activity they belong to, then records the sender as heard over a session; the
 * maintenance thread's tick drives upkeep, bootstrap queries and the activities' retries. A
 * verified insert also tells the lookup, publication and search that a session to that node is
 * ready. A lookup that learns its target signals lookup_cv_, waking wait_lookup.
 */
#include "net/node_table.h"

#include <cstring>

#include "base/byte_order.h"

namespace olm {

NodeTable::NodeTable(const PeerAddress& own, std::u16string_view user_name, TableTransport& transport,
                     Clock& clock)
    : own_(own),
      transport_(transport),
      clock_(clock),
      routing_(own.id, transport, clock),
      lookup_(own.id),
      publication_(own.id, user_name),
      search_(own.id) {}

// Stopping in the body ends the maintenance thread before the members are destroyed, so no tick
// runs on a half-destroyed table.
NodeTable::~NodeTable() { stop(); }

void NodeTable::set_user_name(std::u16string_view user_name) {
  std::lock_guard g(lock_);
  // A new publication discards the old one's state, so the new name is published from the start.
  publication_ = NamePublication(own_.id, user_name);
}

void NodeTable::start() { maintenance_.start(std::chrono::milliseconds(1000), [this] { tick(); }); }

void NodeTable::stop() { maintenance_.stop(); }

// --- Sending -----------------------------------------------------------------------------------

bool NodeTable::send_type(const PeerAddress& to, uint32_t type) {
  // The body is the 4-byte little-endian type alone.
  uint8_t b[4];
  store_le32(b, type);
  return send(to, b, sizeof b);
}

bool NodeTable::send_with_id(const PeerAddress& to, uint32_t type, const uint8_t* id32) {
  // 4 bytes of type and 32 of identifier make 36, the least handle_message accepts for FIND_NODE
  // and FIND_VALUE.
  uint8_t b[36];
  store_le32(b, type);
  std::memcpy(b + 4, id32, 32);
  return send(to, b, sizeof b);
}

bool NodeTable::send_pair(const PeerAddress& to, uint32_t type, const TableKey& key, const uint8_t* value32) {
  // 4 + 32 + 32 = 68 bytes, the least accepted for STORE and VALUE.
  uint8_t b[68];
  store_le32(b, type);
  std::memcpy(b + 4, key.data(), 32);
  std::memcpy(b + 36, value32, 32);
  return send(to, b, sizeof b);
}

bool NodeTable::send_nodes(const PeerAddress& to, uint32_t type, const std::vector<PeerAddress>& nodes) {
  uint8_t b[8 + kNodeEntryBytes * kBucketSize];
  // The buffer holds kBucketSize entries; a longer list is cut, and the count word gives the
  // entries written, so the length is 8 + kNodeEntryBytes * n.
  size_t n = std::min(nodes.size(), kBucketSize);
  store_le32(b, type);
  store_le32(b + 4, uint32_t(n));
  for (size_t i = 0; i < n; ++i) write_node_entry(b + 8 + kNodeEntryBytes * i, nodes[i]);
  return send(to, b, 8 + kNodeEntryBytes * n);
}

bool NodeTable::Messenger::find_value(const PeerAddress& to, const TableKey& key) {
  return t_.send_with_id(to, FIND_VALUE, key.data());
}

void NodeTable::Messenger::store(const PeerAddress& to, const TableKey& key, const NodeId& value) {
  if (value.empty()) return;  // an empty value would stand in front of the real pair
  uint8_t v[32];
  value.write(v);
  t_.send_pair(to, STORE, key, v);
}

KeyWalk::Send NodeTable::lookup_sender() {
  // The target is read when the query goes out: a lookup about to start has not set it yet.
  return [this](const PeerAddress& to) {
    uint8_t id[32];
    lookup_.target().write(id);
    return send_with_id(to, FIND_NODE, id);
  };
}

// --- Insert or refresh ---------------------------------------------------------------------------

void NodeTable::insert_locked(const PeerAddress& s, bool verified) {
  routing_.insert(s, verified);
  // Only a verified node with an identifier can serve as a session for queries waiting on it.
  if (verified && !s.id.empty()) {
    // A node heard over a session: queries that were lost for want of one go out now.
    const uint64_t now = clock_.now_ms();
    lookup_.session_ready(s.id, now, lookup_sender());
    publication_.session_ready(s.id, messenger_);
    search_.session_ready(s.id, messenger_);
  }
}

void NodeTable::heard(const PeerAddress& sender, bool verified, HeardNodeRecorder* cache) {
  // A sender for which bucket_index gives no bucket is neither inserted nor recorded in the cache.
  if (bucket_index(own_.id, sender.id) < 0) return;
  {
    std::lock_guard g(lock_);
    insert_locked(sender, verified);
  }
  // The recorder runs after the table lock is released, so the cache lock is never taken inside
  // it.
  if (cache) cache->record_heard(sender);
}

// --- Lookup -----------------------------------------------------------------------------------------

bool NodeTable::find_node_locked(const NodeId& target, PeerAddress& out) {
  // An empty target is never found and never starts a lookup.
  if (target.empty()) return false;
  if (target == own_.id) {
    out = own_;
    return true;
  }
  if (const NodeRecord* r = routing_.find(target)) {
    out = r->node;
    return true;
  }
  if (auto found = lookup_.result_for(target)) {
    out = *found;
    return true;
  }
  // Only one lookup runs; a request meanwhile is not queued, so the caller must ask again later.
  if (lookup_.in_progress()) return false;
  lookup_.start(target, routing_.nodes_for(target), clock_.now_ms(), lookup_sender());
  return false;
}

bool NodeTable::find_node(const NodeId& target, PeerAddress& out) {
  std::lock_guard g(lock_);
  return find_node_locked(target, out);
}

void NodeTable::signal_found_locked() {
  // The flag makes the signal stick: a wait that begins after the notify still returns at once,
  // and wait_lookup clears it.
  lookup_signalled_ = true;
  lookup_cv_.notify_all();
}

bool NodeTable::wait_lookup(std::chrono::milliseconds timeout) {
  std::unique_lock g(lock_);
  // On timeout the flag is left as it was and false is returned.
  if (!lookup_cv_.wait_for(g, timeout, [this] { return lookup_signalled_; })) return false;
  lookup_signalled_ = false;
  return true;
}

void NodeTable::start_bootstrap() {
  std::lock_guard g(lock_);
  lookup_.start_bootstrap(clock_.now_ms());
}

// --- Other main-thread operations ---------------------------------------------------------------------

bool NodeTable::find_node_by_address(uint32_t ip, PeerAddress& out) {
  std::lock_guard g(lock_);
  if (const NodeRecord* r = routing_.find_by_address(ip)) {
    out = r->node;
    return true;
  }
  return false;
}

void NodeTable::contact_ping(const PeerAddress& peer) {
  std::lock_guard g(lock_);
  if (bucket_index(own_.id, peer.id) < 0) return;
  // A peer without identifier is matched by address and port; a known node is pinged at the
  // address the table holds.
  const NodeRecord* r = peer.id.empty() ? routing_.find_endpoint(peer) : routing_.find(peer.id);
  if (r) {
    send_type(r->node, PING);
    return;
  }
  PeerAddress ignored;
  // An unknown peer starts a lookup for its identifier, is inserted unverified and pinged; its
  // PONG then makes it heard over a session.
  find_node_locked(peer.id, ignored);
  routing_.insert(peer, false);
  send_type(peer, PING);
}

void NodeTable::search_name(std::u16string_view text) {
  std::lock_guard g(lock_);
  search_.start(text, messenger_);
}

// --- Maintenance ---------------------------------------------------------------------------------------

void NodeTable::tick() {
  std::lock_guard g(lock_);
  const uint64_t now = clock_.now_ms();
  routing_.maintain(now);
  if (lookup_.bootstrapping()) {
    uint8_t id[32];
    own_.id.write(id);
    // While bootstrapping, every node in the buckets is asked for the own identifier each tick,
    // until the first NODES answer.
    routing_.for_each([&](int, const NodeRecord& r) { send_with_id(r.node, FIND_NODE, id); });
  }
  // The buckets are maintained first, so the lookup, publication and search see the upkept table.
  lookup_.tick(now, lookup_sender());
  publication_.tick(messenger_);
  search_.tick(messenger_);
}

// --- Messages ---------------------------------------------------------------------------------------------

void NodeTable::handle_message(const uint8_t* body, size_t n, const PeerAddress& sender, HeardNodeRecorder* cache) {
  // A body too short for its type word is dropped without hearing the sender.
  if (!body || n < 4) return;
  const uint32_t type = load_le32(body);
  switch (type) {
    case PING: {
      std::lock_guard g(lock_);
      send_type(sender, PONG);
      break;
    }
    case FIND_NODE:
      // A known type with a short body is ignored, but the break still lets its sender be heard
      // below.
      if (n >= 36) {
        std::lock_guard g(lock_);
        send_nodes(sender, NODES, routing_.nodes_for(NodeId::read(body + 4)));
      }
      break;
    case STORE:
      if (n >= 68) {
        TableKey key, value;
        std::memcpy(key.data(), body + 4, 32);
        std::memcpy(value.data(), body + 36, 32);
        std::lock_guard g(lock_);
        // STORED goes out only when the pair was kept; a full store gets no answer.
        if (pairs_.store(key, value, sender.id) != StoredPairs::Store::Full) send_type(sender, STORED);
      }
      break;
    case FIND_VALUE:
      if (n >= 36) {
        TableKey key;
        std::memcpy(key.data(), body + 4, 32);
        std::lock_guard g(lock_);
        // With no stored value, the nodes nearest to the key are sent instead.
        if (const TableKey* value = pairs_.first_value(key))
          send_pair(sender, VALUE, key, value->data());
        else
          send_nodes(sender, VALUE_NODES, routing_.nodes_for(key_as_id(key)));
      }
      break;
    case NODES: {
      std::vector<PeerAddress> listed;
      const bool ok = read_node_list(body, n, listed);
      std::lock_guard g(lock_);
      // Read before feed, which turns a bootstrap into a walk.
      const bool was_bootstrap = lookup_.bootstrapping();
      if (ok) {
        // Listed nodes are inserted unverified even when no lookup is running.
        for (const PeerAddress& a : listed) routing_.insert(a, false);
        if (lookup_.feed(sender, listed, clock_.now_ms(), lookup_sender())) signal_found_locked();
      }
      if (was_bootstrap) {
        routing_.remove_placeholder(sender);
        // An unreadable list still counts as the first bootstrap answer, so the bootstrap stops
        // flooding the buckets and walks.
        if (!ok) lookup_.feed(sender, {}, clock_.now_ms(), lookup_sender());
      }
      break;
    }
    case VALUE:
      if (n >= 68) {
        TableKey key;
        std::memcpy(key.data(), body + 4, 32);
        const NodeId found = NodeId::read(body + 36);
        std::lock_guard g(lock_);
        // Every VALUE goes to both activities; when it ends a search key, a lookup starts for the
        // found identifier, whose address arrives with a later NODES answer.
        publication_.on_value(key, sender, messenger_);
        if (search_.on_value(key, found)) {
          PeerAddress ignored;
          find_node_locked(found, ignored);
        }
      }
      break;
    case VALUE_NODES: {
      std::vector<PeerAddress> listed;
      if (read_node_list(body, n, listed)) {
        std::lock_guard g(lock_);
        // The answer names no key: it belongs to the query that reached the sender first.
        const uint64_t p = publication_.pending_query(sender.id), s = search_.pending_query(sender.id);
        // Lower order numbers went out first: p 5 and s 3 go to the search, s 0 to the
        // publication.
        if (s && (!p || s < p))
          search_.on_value_nodes(sender, listed, messenger_);
        else
          publication_.on_value_nodes(sender, listed, messenger_);
      }
      break;
    }
    case PONG:
    case STORED:
      break;
    default:
      // An unknown type returns without hearing the sender, so it is neither inserted nor
      // refreshed.
      return;
  }
  // The sender is heard as verified: its message came over a session.
  heard(sender, true, cache);
}

// --- Views ------------------------------------------------------------------------------------------------

std::vector<NodeRecord> NodeTable::bucket_records(int bucket) const {
  // Each view returns a copy made under the lock, so callers use it after the lock is released.
  std::lock_guard g(lock_);
  return routing_.records(bucket);
}

std::vector<PeerAddress> NodeTable::replacement_slots(int bucket) const {
  std::lock_guard g(lock_);
  return routing_.slots(bucket);
}

size_t NodeTable::node_count() const {
  std::lock_guard g(lock_);
  return routing_.size();
}

void NodeTable::for_each_record(const std::function<void(int bucket, const NodeRecord&)>& fn) const {
  std::lock_guard g(lock_);
  routing_.for_each(fn);
}

std::vector<PeerAddress> NodeTable::nodes_for(const NodeId& target) const {
  std::lock_guard g(lock_);
  return routing_.nodes_for(target);
}

LookupStatus NodeTable::lookup_status() const {
  std::lock_guard g(lock_);
  return lookup_.status();
}

std::vector<NameKeyRecord> NodeTable::publication_records() const {
  std::lock_guard g(lock_);
  return publication_.view();
}

std::vector<NameKeyRecord> NodeTable::search_records() const {
  std::lock_guard g(lock_);
  return search_.view();
}

size_t NodeTable::stored_pair_count() const {
  std::lock_guard g(lock_);
  return pairs_.size();
}

}  // namespace olm
