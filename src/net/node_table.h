// The distributed node table: 256 buckets of nodes ordered by XOR distance from the own NodeId,
// the table messages (PING, FIND_NODE, STORE, FIND_VALUE and their answers), the stored pairs, one
// node lookup at a time, the publication records of the own name, the search records of a name
// being searched, and the maintenance tick that runs once a second.
//
// Locks: one table lock guards the buckets, the lookup and the publication and search records. The
// table sends (and asks the peer table for a status) while it holds that lock; the transport takes
// the node lock inside it, never the other way round. The stored pairs are touched only by
// handle_message, which runs on the receive thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/node_id.h"
#include "base/periodic_thread.h"
#include "net/table_transport.h"

namespace olm {

// Table message types (first word of a MSG_TABLE body).
enum TableMessageType : uint32_t {
  PING = 1,
  FIND_NODE = 2,
  STORE = 3,
  FIND_VALUE = 4,
  PONG = 0x80000001u,
  NODES = 0x80000002u,
  STORED = 0x80000003u,
  VALUE = 0x80000004u,
  VALUE_NODES = 0x80000005u,
};

constexpr size_t kBucketCount = 256;
constexpr size_t kBucketSize = 20;
constexpr size_t kReplacementSlots = 10;
constexpr size_t kLookupCandidates = 20;
constexpr size_t kClosestSize = 3;
constexpr size_t kNodeEntryBytes = 40;
constexpr size_t kTableMaxBody = 8136;

// Bounds on what peers can make us keep (pairs are never removed).
constexpr size_t kMaxStoredPairs = 100000;
constexpr size_t kMaxPairsPerSender = 256;

// When a lookup gives up: after this long in all, or when no answer has come (and no query has
// gone out) for kLookupQuietMs; Find node can then start a new one.
constexpr uint64_t kLookupLimitMs = 30000;
constexpr uint64_t kLookupQuietMs = 5000;

using TableKey = std::array<uint8_t, 32>;

// 40-byte wire form of a node entry: NodeId, IPv4 address, port, two bytes of padding.
void write_node_entry(uint8_t* out, const PeerAddress& node);
PeerAddress read_node_entry(const uint8_t* in);

// Distance helpers. The identifier is a 256-bit number, word 0 most significant.
NodeId node_distance(const NodeId& a, const NodeId& b);
// <0, 0, >0 as distance(a, t) is less than, equal to or greater than distance(b, t).
int compare_distance(const NodeId& a, const NodeId& b, const NodeId& t);
// Bit position (255..0) of the highest set bit of a ^ b; -1 when they are equal.
int bucket_index(const NodeId& own, const NodeId& id);

// The texts whose hashes are the keys of a name: the first and the second word (each only when a
// space follows it), the rest after the last of those cuts when not empty, and the whole name.
std::vector<std::u16string_view> name_key_texts(std::u16string_view name);
// digest256 of a text's UTF-16LE bytes, as 32 bytes (words least significant byte first).
TableKey text_key(std::u16string_view text);
std::vector<TableKey> name_keys(std::u16string_view name);
NodeId key_as_id(const TableKey& key);

struct NodeRecord {
  static constexpr uint32_t kPinged = 1;
  static constexpr uint32_t kAnswered = 2;
  PeerAddress node;
  uint64_t last_confirmed = 0;
  uint64_t first_seen = 0;
  uint32_t flags = 0;
  uint32_t pings = 0;
};

// A publication record (own name) or a search record (a name being searched).
struct NameKeyRecord {
  TableKey key{};
  NodeId value;  // publication: own NodeId; search: the found NodeId, empty until then
  int timer = 0;
  std::array<PeerAddress, kClosestSize> closest{};
  int closest_count = 0;
  int state = 0;
};

// Offers `node` to a closest list: appended while the list has room, otherwise it replaces the
// entry farthest from `key` when it is strictly nearer. The own node and a node already listed are
// not taken.
void offer_closest(NameKeyRecord& rec, const PeerAddress& node, const NodeId& own);

struct LookupStatus {
  bool in_progress = false;
  bool bootstrap = false;
  NodeId target;
  std::optional<PeerAddress> found;
  uint64_t started_ms = 0;
};

class NodeTable {
 public:
  // `user_name` is the user-info text of the own key; its keys become the publication records.
  NodeTable(const PeerAddress& own, std::u16string_view user_name, TableTransport& transport,
            Clock& clock = steady_clock());
  ~NodeTable();
  NodeTable(const NodeTable&) = delete;
  NodeTable& operator=(const NodeTable&) = delete;

  // The maintenance thread: first tick 1000 ms after start, then one a second until stop.
  void start();
  void stop();
  // One maintenance tick (the thread calls this; simulations call it directly).
  void tick();

  // Insert or refresh. `cache`, when given, records the node with the current time.
  void heard(const PeerAddress& sender, bool verified, HeardNodeRecorder* cache);
  // A MSG_TABLE body from `sender` (receive thread).
  void handle_message(const uint8_t* body, size_t len, const PeerAddress& sender, HeardNodeRecorder* cache);

  bool find_node(const NodeId& target, PeerAddress& out);
  bool find_node_by_address(uint32_t ip, PeerAddress& out);
  void contact_ping(const PeerAddress& peer);
  void search_name(std::u16string_view text);
  void start_bootstrap();

  // Waits until a lookup has learned its target's address (auto-reset), at most `timeout`.
  bool wait_lookup(std::chrono::milliseconds timeout);

  // Read-only views, each taken under the table lock.
  const PeerAddress& own() const { return own_; }
  std::vector<NodeRecord> bucket_records(int bucket) const;
  std::vector<PeerAddress> replacement_slots(int bucket) const;
  size_t node_count() const;
  void for_each_record(const std::function<void(int bucket, const NodeRecord&)>& fn) const;
  // The nodes for an identifier, as NODES lists them (at most 20).
  std::vector<PeerAddress> nodes_for(const NodeId& target) const;
  LookupStatus lookup_status() const;
  std::vector<NameKeyRecord> publication_records() const;
  std::vector<NameKeyRecord> search_records() const;
  // Stored pairs (receive thread only, like handle_message).
  size_t stored_pair_count() const { return pairs_.size(); }

 private:
  struct Bucket {
    std::vector<NodeRecord> records;  // front: most recently confirmed
    std::vector<PeerAddress> slots;   // occupied replacement slots, at most 10
  };
  struct Candidate {
    PeerAddress node;
    bool queried = false;
  };
  struct StoredPair {
    TableKey key;
    TableKey value;
    NodeId sender;
  };

  // All *_locked functions expect the table lock.
  bool insert_locked(const PeerAddress& s, bool verified);
  std::vector<PeerAddress> nodes_for_locked(const NodeId& target) const;
  bool find_node_locked(const NodeId& target, PeerAddress& out);
  void send_query_locked();
  void feed_lookup_locked(const PeerAddress& replier, const std::vector<PeerAddress>& listed);
  void end_lookup_if_due_locked(uint64_t now);
  void rebuild_closest_locked(NameKeyRecord& rec);
  void step_record_locked(NameKeyRecord& rec);
  void maintain_bucket_locked(Bucket& b);
  void remove_bootstrap_placeholder_locked(const PeerAddress& replier);

  void send(const PeerAddress& to, const uint8_t* body, size_t len) { transport_.send_table(to, body, len); }
  void send_type(const PeerAddress& to, uint32_t type);
  void send_with_id(const PeerAddress& to, uint32_t type, const uint8_t* id32);
  void send_pair(const PeerAddress& to, uint32_t type, const TableKey& key, const uint8_t* value32);
  void send_nodes(const PeerAddress& to, uint32_t type, const std::vector<PeerAddress>& nodes);

  void handle_store(const uint8_t* body, const PeerAddress& sender);
  const StoredPair* find_pair(const TableKey& key) const;

  const PeerAddress own_;
  TableTransport& transport_;
  Clock& clock_;

  mutable std::mutex lock_;
  std::array<Bucket, kBucketCount> buckets_;
  // Lookup.
  NodeId target_;
  std::optional<PeerAddress> found_;
  std::array<Candidate, kLookupCandidates> candidates_{};
  bool in_progress_ = false;
  bool bootstrap_ = false;
  uint64_t lookup_started_ms_ = 0;
  uint64_t lookup_last_activity_ms_ = 0;
  bool lookup_signalled_ = false;
  std::condition_variable lookup_cv_;
  // Publication and search records.
  std::vector<NameKeyRecord> publications_;
  std::vector<NameKeyRecord> searches_;

  // Stored pairs, in arrival order, with an index by key and a count per sender.
  std::vector<StoredPair> pairs_;
  std::map<TableKey, std::vector<uint32_t>> pair_index_;
  std::map<std::array<uint32_t, 8>, uint32_t> pairs_per_sender_;

  // Maintenance thread.
  PeriodicThread maintenance_;
};

}  // namespace olm
