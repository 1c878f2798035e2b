// The node: the program's one UDP endpoint, its receive and retry-timer threads, the peer table,
// the session handshake and the secured channel every subsystem sends through.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "identity/session_agreement.h"
#include "base/periodic_thread.h"
#include "net/heard_node_sink.h"
#include "net/net_events.h"
#include "net/node_credentials.h"
#include "base/node_id.h"
#include "net/packet_header.h"
#include "net/peer_entry.h"
#include "net/secured_receiver.h"
#include "net/udp_socket.h"

namespace olm {

struct NodeOptions {
  // The own identifier and the UDP port (0: an ephemeral port, for tests). The address is not used.
  PeerAddress self;
  NetEvents* events = nullptr;            // window messages; none: dropped
  NodeCredentials* credentials = nullptr;  // the key pair and its password; none: never receives
  SocketFactory* sockets = nullptr;  // null: POSIX sockets
  std::chrono::milliseconds tick{100};  // period of the retry timer
  size_t max_peers = 4096;              // bound of the peer table
  size_t max_handshakes = 256;          // handshake states held at once
  size_t max_handlers = 16;             // handshake handler threads running at once
  int receive_buffer = 0;               // socket receive queue in bytes; 0: the system's default
};

struct PeerCounters {
  uint32_t control_received = 0;
  uint32_t secured_received = 0;
  uint32_t dropped = 0;
  uint32_t sent = 0;
  uint64_t lost_bytes = 0;  // keystream bytes skipped by the receiving cipher
};

// A copy of an entry's state for the network windows and for tests.
struct PeerSnapshot {
  PeerAddress address;
  uint32_t flags = 0;
  uint32_t retry_timer = 0;
  bool away = false;
  bool has_handshake = false;
  bool handler_running = false;
  bool established = false;
  PeerCounters counters;
};

// One row of the peer table as the network windows list it: the entry's address and the name the
// peer announced (empty until it sends one).
struct PeerListRow {
  PeerAddress address;
  std::u16string name;
};

class UdpNode final : public SecuredSender {
 public:
  UdpNode();
  ~UdpNode() override;  // closes
  UdpNode(const UdpNode&) = delete;
  UdpNode& operator=(const UdpNode&) = delete;

  // Opens the node: socket, prepared session request, threads. Problems are shown through the
  // message interface; the node exists whatever happens and can always be closed.
  void open(const NodeOptions& options);
  // Stops the threads, closes the socket and frees the peer table. Idempotent.
  void close();

  bool receiving() const { return receiving_; }
  uint16_t local_port() const;
  const NodeId& own_id() const { return self_; }

  // The receiver registry: the receiver of each inner type (MSG_TABLE, MSG_CALL, MSG_TRANSFER),
  // and the sink of heard nodes. Setting one (or null to detach) waits for a call in progress, so a
  // detached receiver is never called again; never set them from inside a receiver's own call.
  void set_receiver(uint32_t inner_type, SecuredReceiver* receiver);
  void set_heard_node_sink(HeardNodeSink* sink);

  void set_away(bool away) { away_.store(away ? 1 : 0, std::memory_order_relaxed); }

  // --- Framing -------------------------------------------------------------------------------
  // Sends a session request or response (type 1 or 2) as 348-byte fragments; adds the count of
  // fragments to *sent_counter when given (the caller holds the node lock then).
  void send_fragmented(uint32_t ip, uint16_t port, const uint8_t* data, size_t len, uint8_t type,
                       uint32_t* sent_counter);
  // A 36-byte datagram of type PROBE or PROBE_REPLY.
  void send_header_only(uint8_t type, uint32_t ip, uint16_t port);

  // --- Peer table queries ----------------------------------------------------------------------
  // 0 offline (unknown, or neither session nor answered probe), 1 online, 2 away.
  int status(const NodeId& id) const;
  // The peer's user name; "<unknown>" without an entry.
  std::u16string name(const PeerAddress& peer) const;
  bool full_address(const NodeId& id, PeerAddress& out) const;
  // Overwrites address and port with the entry's, when an entry has this identifier.
  void fill_address(PeerAddress& peer) const;
  PeerCounters counters(const PeerAddress& peer) const;
  std::optional<PeerSnapshot> snapshot(const NodeId& id) const;
  size_t peer_count() const;
  // Every entry in table order, copied under the node lock.
  std::vector<PeerListRow> peer_snapshots() const;
  // Handshake states held (bounded by NodeOptions::max_handshakes).
  size_t handshake_count() const;
  // Rebuilds the prepared session request (when a password is given) and drops every session.
  void rekey_all();

  // --- Secured messages ------------------------------------------------------------------------
  // Returns the bytes handed to the socket, or 0 (own identifier, no session yet: the handshake is
  // started and the message dropped; body longer than 8136 bytes).
  size_t send_secured(PeerAddress& to, uint32_t inner_type, const uint8_t* body, size_t len) override;
  // Looks for a user by name (UTF-16LE bytes): true when a peer of the table matches (its
  // identifier goes to `found` and to peer_id_found); otherwise asks every peer with a session
  // and returns false. More than 446 bytes: false, nothing sent.
  bool search_user(const uint8_t* name, size_t len, PeerAddress& found);

 private:
  using NodeLock = std::unique_lock<std::recursive_mutex>;

  // Peer table (node lock held).
  PeerEntry* find(const NodeId& id) const;
  // Finds the entry of peer.id (or creates it) and moves it to peer's address, unless it holds a
  // session.
  PeerEntry* find_or_create(const PeerAddress& peer, bool create);
  bool evict_one();
  bool make_handshake(PeerEntry& e);  // entry lock held too
  void free_handshake(PeerEntry& e);  // entry lock held too

  // Threads.
  void receive_loop();
  void retry_tick();
  bool recreate_socket();
  void dispatch(const uint8_t* buf, size_t len, uint32_t ip, uint16_t port);
  void report_heard(const PeerAddress& from, bool verified);

  // Handshake (handshake.cpp).
  void start_session(PeerEntry& e, const PeerAddress& to, NodeLock& lock);
  void on_probe_reply(PeerEntry& e, const PeerAddress& from, NodeLock& lock);
  void on_request_fragment(PeerEntry& e, const PacketHeader& h, const uint8_t* payload, size_t n,
                           const PeerAddress& from, NodeLock& lock);
  void on_response_fragment(PeerEntry& e, const PacketHeader& h, const uint8_t* payload, size_t n,
                            const PeerAddress& from, NodeLock& lock);
  void request_handler(PeerEntry* e);
  void response_handler(PeerEntry* e);
  void free_finished_handshake(PeerEntry& e);
  bool own_request_wins(const PeerEntry& e) const;
  bool build_prepared_request();

  // Secured path (secured.cpp).
  void on_secured(PeerEntry& e, const PacketHeader& h, const uint8_t* payload, size_t n, const PeerAddress& from,
                  NodeLock& lock);
  void route(const uint8_t* plain, size_t n, const PeerAddress& from);
  void answer_user_search(const uint8_t* plain, size_t n, const PeerAddress& from, PeerEntry& requester);
  size_t seal_and_send(PeerEntry& e, uint8_t type, const uint8_t* plain, size_t n, bool count);

  size_t send_raw(const uint8_t* data, size_t len, uint32_t ip, uint16_t port);
  bool away() const { return away_.load(std::memory_order_relaxed) != 0; }
  NetEvents* events() const { return events_; }

  NodeOptions options_;
  NodeId self_;
  NetEvents* events_ = nullptr;
  std::atomic<uint8_t> away_{0};
  // The receiver registry: calls hold the shared side, changes the exclusive side.
  mutable std::shared_mutex receivers_lock_;
  std::array<SecuredReceiver*, kInnerTypes> receivers_{};
  HeardNodeSink* heard_ = nullptr;

  // The node lock guards the peer list, the entries' fields and the prepared request.
  mutable std::recursive_mutex node_lock_;
  std::vector<std::unique_ptr<PeerEntry>> peers_;
  uint64_t heard_clock_ = 0;
  size_t handshake_count_ = 0;
  std::atomic<size_t> handlers_running_{0};

  std::unique_ptr<SessionInitiator> initiator_;
  std::array<uint8_t, kMaxDatagram> request_{};
  size_t request_len_ = 0;

  // The socket is replaced only by the receive thread (and at closing); senders hold the shared
  // side of this lock across one send.
  mutable std::shared_mutex socket_lock_;
  std::unique_ptr<DatagramSocket> socket_;
  uint16_t bound_port_ = 0;

  std::atomic<bool> stop_flag_{false};
  bool receiving_ = false;
  bool opened_ = false;
  std::thread receive_thread_;
  PeriodicThread retry_;
};

}  // namespace olm
