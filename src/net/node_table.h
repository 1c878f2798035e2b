// The distributed node table: it answers the table messages of other nodes and runs its own
// activities, each in its own class, all guarded by one table lock and driven by the maintenance
// tick (once a second):
//   RoutingTable    - the buckets with their records and replacement slots, and their upkeep;
//   NodeLookup      - one node lookup at a time (bootstrap is a lookup of the own identifier);
//   NamePublication - the keys of the own name, stored on the nodes nearest to each;
//   NameSearch      - the keys of a name being searched;
//   StoredPairs     - the pairs other nodes store here.
//
// Locks: the table sends (and asks the peer table for a status) while it holds its lock; the
// transport takes the node lock inside it, never the other way round.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/node_id.h"
#include "base/periodic_thread.h"
#include "net/name_publication.h"
#include "net/name_search.h"
#include "net/node_lookup.h"
#include "net/routing_table.h"
#include "net/stored_pairs.h"
#include "net/table_transport.h"
#include "net/table_wire.h"

namespace olm {

class NodeTable {
 public:
  // `user_name` is the user-info text of the own key; its keys are published.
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

  // From the buckets or the last lookup's result; otherwise starts a lookup (unless one is under
  // way) and returns false: ask again later.
  bool find_node(const NodeId& target, PeerAddress& out);
  bool find_node_by_address(uint32_t ip, PeerAddress& out);
  void contact_ping(const PeerAddress& peer);
  // Replaces the running search by one for the keys of `text`.
  void search_name(std::u16string_view text);
  void start_bootstrap();
  // The own user name changed (a new user-info text): its keys are published from now on, afresh.
  void set_user_name(std::u16string_view user_name);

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
  size_t stored_pair_count() const;

 private:
  // Lends the name activities the buckets, the clock and the sends (table lock held).
  class Messenger : public NameMessenger {
   public:
    explicit Messenger(NodeTable& t) : t_(t) {}
    uint64_t now_ms() override { return t_.clock_.now_ms(); }
    std::vector<PeerAddress> nearest(const NodeId& key, size_t k, bool confirmed_only) override {
      return t_.routing_.nearest(key, k, confirmed_only);
    }
    bool find_value(const PeerAddress& to, const TableKey& key) override;
    void store(const PeerAddress& to, const TableKey& key, const NodeId& value) override;

   private:
    NodeTable& t_;
  };

  // All *_locked functions expect the table lock.
  void insert_locked(const PeerAddress& s, bool verified);
  bool find_node_locked(const NodeId& target, PeerAddress& out);
  KeyWalk::Send lookup_sender();
  void signal_found_locked();

  bool send(const PeerAddress& to, const uint8_t* body, size_t len) { return transport_.send_table(to, body, len); }
  bool send_type(const PeerAddress& to, uint32_t type);
  bool send_with_id(const PeerAddress& to, uint32_t type, const uint8_t* id32);
  bool send_pair(const PeerAddress& to, uint32_t type, const TableKey& key, const uint8_t* value32);
  bool send_nodes(const PeerAddress& to, uint32_t type, const std::vector<PeerAddress>& nodes);

  const PeerAddress own_;
  TableTransport& transport_;
  Clock& clock_;

  mutable std::mutex lock_;
  RoutingTable routing_;
  NodeLookup lookup_;
  NamePublication publication_;
  NameSearch search_;
  StoredPairs pairs_;
  Messenger messenger_{*this};
  bool lookup_signalled_ = false;
  std::condition_variable lookup_cv_;

  PeriodicThread maintenance_;
};

}  // namespace olm
