// The node core: opening and closing, the receive loop with its dispatch and error recovery, the
// retry timer, the peer table and its queries, the framing helpers.
#include "net/udp_node.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "crypto/random_pool.h"
#include "net/handshake_state.h"
#include "platform/log.h"
#include "platform/ui_messages.h"

namespace olm {

namespace {

// The receive timeout bounds how long close and open wait for the receive loop to notice
// stop_flag_; the error allowance is counted over the loop's whole life, since a good datagram
// does not restore it.
constexpr unsigned kReceiveTimeoutMs = 100;
constexpr int kReceiveAttempts = 10;

const char kErrorCaption[] = "Error";
const char kCantCreate[] = "Can't create socket";
const char kCantBind[] = "Can't bind socket to local port";
const char kTooManyAttempts[] = "To many attempts to open socket\nProgram will be closed";

}  // namespace

// --- PeerEntry --------------------------------------------------------------------------------

PeerEntry::PeerEntry() { set_unknown_name(); }

// Handler threads are joined first so that none still uses the handshake state or keys while they
// are wiped under the entry's lock.
PeerEntry::~PeerEntry() {
  join_threads();
  {
    std::lock_guard g(lock);
    if (handshake) handshake->wipe();
    handshake.reset();
  }
  keys.clear();
}

// Names are kept as UTF-16LE bytes and name_length counts bytes: the nine characters of
// "<unknown>" give 18.
void PeerEntry::set_unknown_name() {
  static const char16_t kUnknown[] = u"<unknown>";
  name.fill(0);
  for (size_t i = 0; kUnknown[i]; ++i) store_le16(name.data() + 2 * i, uint16_t(kUnknown[i]));
  name_length = 18;
}

// Input longer than kMaxNameBytes is cut; zero-filling first leaves every byte past the name at
// zero, and a length of 0 gives an empty name.
void PeerEntry::set_name(const uint8_t* text, size_t len) {
  len = std::min(len, kMaxNameBytes);
  name.fill(0);
  if (len) std::memcpy(name.data(), text, len);
  name_length = uint32_t(len);
}

void PeerEntry::join_threads() {
  if (request_thread.joinable()) request_thread.join();
  if (response_thread.joinable()) response_thread.join();
}

// --- Opening and closing ----------------------------------------------------------------------

UdpNode::UdpNode() = default;

UdpNode::~UdpNode() { close(); }

// opened_ is set before anything can fail, so a second open returns at once and close still cleans
// up after a failed or partial open.
void UdpNode::open(const NodeOptions& options) {
  {
    NodeLock lock(node_lock_);
    if (opened_) return;
    opened_ = true;
  }
  options_ = options;
  if (options_.max_peers == 0) options_.max_peers = 1;
  if (options_.tick.count() <= 0) options_.tick = std::chrono::milliseconds(100);
  self_ = options.self.id;
  events_ = options.events;
  initiator_ = std::make_unique<SessionInitiator>();
  away_.store(0);

  // bound_port_ is taken from the socket rather than the options, so with port 0 recreate_socket
  // rebinds the ephemeral port actually obtained.
  SocketFactory& factory = options.sockets ? *options.sockets : posix_socket_factory();
  std::unique_ptr<DatagramSocket> s = factory.create();
  if (!s) {
    show_message(kErrorCaption, kCantCreate, MessageIcon::error);
    return;
  }
  // When binding fails the socket is still installed so sends work, but no receive thread is
  // started and receiving_ stays false.
  if (!s->bind(options.self.port)) {
    show_message(kErrorCaption, kCantBind, MessageIcon::error);
    std::unique_lock g(socket_lock_);
    socket_ = std::move(s);  // it can still send
    return;
  }
  bound_port_ = s->local_port();
  s->set_receive_timeout(kReceiveTimeoutMs);
  if (options_.receive_buffer > 0) s->set_receive_buffer(options_.receive_buffer);
  {
    std::unique_lock g(socket_lock_);
    socket_ = std::move(s);
  }

  if (!build_prepared_request()) return;

  stop_flag_ = false;
  receiving_ = true;
  // Thread creation can throw std::system_error; receiving_ then stays false and close skips the
  // join.
  try {
    receive_thread_ = std::thread([this] { receive_loop(); });
  } catch (const std::system_error&) {
    receiving_ = false;
  }
  // Setting stop_flag_ ends the receive loop within one receive timeout, so the join returns.
  if (receiving_ && !retry_.start(options_.tick, [this] { retry_tick(); })) {
    // The system has no thread to give: the node stays open without receiving, as when its
    // opening stops early.
    stop_flag_ = true;
    receive_thread_.join();
    receiving_ = false;
  }
}

// Clearing opened_ first makes a concurrent open or close return; the receive thread is stopped
// before the retry timer and the handler threads, which may still send, are joined before the
// socket is destroyed.
void UdpNode::close() {
  {
    NodeLock lock(node_lock_);
    if (!opened_) return;
    opened_ = false;  // senders give up from here on
  }
  if (receiving_) {
    stop_flag_ = true;
    if (receive_thread_.joinable()) receive_thread_.join();
    retry_.stop();
    receiving_ = false;
  }
  // Handler threads may still send and take the node lock: wait for them before the socket goes.
  for (auto& e : peers_) e->join_threads();
  {
    std::unique_lock g(socket_lock_);
    socket_.reset();
  }
  if (initiator_) initiator_->clear();
  {
    NodeLock lock(node_lock_);
    peers_.clear();
    handshake_count_ = 0;
    // The prepared session request is overwritten with random bytes rather than merely forgotten.
    fast_random_bytes(request_.data(), request_.size());
    request_len_ = 0;
  }
  initiator_.reset();
}

uint16_t UdpNode::local_port() const {
  std::shared_lock g(socket_lock_);
  return socket_ ? socket_->local_port() : 0;
}

// An inner type of kInnerTypes or more is ignored.
void UdpNode::set_receiver(uint32_t inner_type, SecuredReceiver* receiver) {
  if (inner_type >= kInnerTypes) return;
  std::unique_lock g(receivers_lock_);  // waits for a call in progress
  receivers_[inner_type] = receiver;
}

void UdpNode::set_heard_node_sink(HeardNodeSink* sink) {
  std::unique_lock g(receivers_lock_);
  heard_ = sink;
}

// --- Threads ----------------------------------------------------------------------------------

bool UdpNode::recreate_socket() {
  // The old socket is released before the new one is created so that its port is free to bind
  // again; the message is shown after unlocking so that senders are not held for its duration.
  SocketFactory& factory = options_.sockets ? *options_.sockets : posix_socket_factory();
  std::unique_lock g(socket_lock_);
  socket_.reset();
  std::unique_ptr<DatagramSocket> s = factory.create();
  if (!s) {
    g.unlock();
    show_message(kErrorCaption, kCantCreate, MessageIcon::error);
    return false;
  }
  // On a bind failure the unbound socket is kept so sends still work, but false ends the receive
  // loop.
  if (!s->bind(bound_port_)) {
    socket_ = std::move(s);
    g.unlock();
    show_message(kErrorCaption, kCantBind, MessageIcon::error);
    return false;
  }
  s->set_receive_timeout(kReceiveTimeoutMs);
  if (options_.receive_buffer > 0) s->set_receive_buffer(options_.receive_buffer);
  socket_ = std::move(s);
  return true;
}

void UdpNode::receive_loop() {
  int attempts = kReceiveAttempts;
  uint8_t buf[kMaxDatagram];
  while (!stop_flag_.load()) {
    // Only this thread replaces the socket, so it reads the pointer without the socket lock.
    ReceiveResult r = socket_->receive(buf, sizeof buf);
    if (r.status == ReceiveStatus::timeout) continue;
    if (r.status == ReceiveStatus::error) {
      if (--attempts == 0) {
        show_message(kErrorCaption, kTooManyAttempts, MessageIcon::error);
        if (events_) events_->close_program();
        return;
      }
      if (!recreate_socket()) return;
      continue;
    }
    // A length above kMaxDatagram means the datagram was cut (the socket reports its real length),
    // so it is dropped like one too short for a header.
    if (r.length < kHeaderBytes || r.length > kMaxDatagram) continue;
    dispatch(buf, r.length, r.ip, r.port);
  }
}

// Each nonzero retry_timer drops by one per tick and stays at 0.
void UdpNode::retry_tick() {
  NodeLock lock(node_lock_);
  for (auto& e : peers_)
    if (e->retry_timer > 0) --e->retry_timer;
}

// The shared side lets report_heard run alongside other calls while set_heard_node_sink waits for
// it to finish.
void UdpNode::report_heard(const PeerAddress& from, bool verified) {
  std::shared_lock g(receivers_lock_);
  if (heard_) heard_->node_heard(from, verified);
}

// Datagrams carrying the own identifier are ignored; any other well-framed datagram creates or
// refreshes an entry and updates its away flag and last_heard before the type is examined.
void UdpNode::dispatch(const uint8_t* buf, size_t len, uint32_t ip, uint16_t port) {
  const PacketHeader h = read_header(buf);
  if (h.sender == self_) return;
  const PeerAddress from{h.sender, ip, port};
  const uint8_t* payload = buf + kHeaderBytes;
  const size_t n = len - kHeaderBytes;

  NodeLock lock(node_lock_);
  PeerEntry* e = find_or_create(from, true);
  if (!e) return;
  e->away = h.away;
  e->last_heard = ++heard_clock_;

  switch (h.type) {
    case SESSION_REQUEST:
      on_request_fragment(*e, h, payload, n, from, lock);
      break;
    case SESSION_RESPONSE:
      on_response_fragment(*e, h, payload, n, from, lock);
      break;
    case PROBE:
      ++e->control_received;
      ++e->sent;
      // The node lock is released before the reply and the sink call, so neither runs under it.
      lock.unlock();
      send_header_only(PROBE_REPLY, ip, port);
      report_heard(from, false);
      break;
    case PROBE_REPLY:
      // on_probe_reply may already have released the lock, hence the owns_lock check.
      on_probe_reply(*e, from, lock);
      if (lock.owns_lock()) lock.unlock();
      report_heard(from, false);
      break;
    case SECURED:
    case USER_SEARCH:
    case USER_FOUND:
      on_secured(*e, h, payload, n, from, lock);
      break;
    default:
      break;
  }
}

// --- Peer table -------------------------------------------------------------------------------

PeerEntry* UdpNode::find(const NodeId& id) const {
  for (const auto& e : peers_)
    if (e->id == id) return e.get();
  return nullptr;
}

// With a session, an address change from an unverified header is ignored: a datagram from a new
// port keeps the old ip and port but still returns the entry.
PeerEntry* UdpNode::find_or_create(const PeerAddress& peer, bool create) {
  if (PeerEntry* e = find(peer.id)) {
    // A peer's identifier is public: while a session exists, only a datagram that opens under its
    // keys or a completed handshake moves the peer (see on_secured and the handler threads).
    if (!(e->flags & PEER_SESSION)) {
      e->ip = peer.ip;
      e->port = peer.port;
    }
    return e;
  }
  if (!create) return nullptr;
  // At max_peers a new peer gets an entry only if one can be evicted; otherwise null and the
  // datagram is dropped.
  if (peers_.size() >= options_.max_peers && !evict_one()) return nullptr;
  std::unique_ptr<PeerEntry> e(new (std::nothrow) PeerEntry);
  if (!e) return nullptr;
  e->id = peer.id;
  e->ip = peer.ip;
  e->port = peer.port;
  e->last_heard = ++heard_clock_;
  peers_.push_back(std::move(e));
  return peers_.back().get();
}

// Removes the least recently active entry that holds nothing worth keeping: no session, no
// handshake state and no handler thread.
bool UdpNode::evict_one() {
  // A linear scan; with a strict comparison, among equal last_heard values the earliest in table
  // order is removed.
  auto victim = peers_.end();
  for (auto it = peers_.begin(); it != peers_.end(); ++it) {
    const PeerEntry& e = **it;
    if ((e.flags & PEER_SESSION) || e.handshake || e.handler_running()) continue;
    if (victim == peers_.end() || e.last_heard < (*victim)->last_heard) victim = it;
  }
  if (victim == peers_.end()) return false;
  peers_.erase(victim);
  return true;
}

size_t UdpNode::peer_count() const {
  NodeLock lock(node_lock_);
  return peers_.size();
}

std::vector<PeerListRow> UdpNode::peer_snapshots() const {
  NodeLock lock(node_lock_);
  std::vector<PeerListRow> rows;
  rows.reserve(peers_.size());
  for (const auto& e : peers_) {
    PeerListRow row;
    row.address = PeerAddress{e->id, e->ip, e->port};
    // Bytes are decoded in pairs, so an odd trailing byte is skipped; an entry that never
    // announced a name shows the "<unknown>" text its constructor set.
    for (size_t i = 0; i + 2 <= e->name_length; i += 2) row.name.push_back(char16_t(load_le16(e->name.data() + i)));
    rows.push_back(std::move(row));
  }
  return rows;
}

size_t UdpNode::handshake_count() const {
  NodeLock lock(node_lock_);
  return handshake_count_;
}

int UdpNode::status(const NodeId& id) const {
  NodeLock lock(node_lock_);
  const PeerEntry* e = find(id);
  // An entry without PEER_SESSION or PEER_ANSWERED counts as offline; otherwise the away flag from
  // its latest header chooses between 1 and 2.
  if (!e || !(e->flags & (PEER_SESSION | PEER_ANSWERED))) return 0;
  return e->away ? 2 : 1;
}

std::u16string UdpNode::name(const PeerAddress& peer) const {
  NodeLock lock(node_lock_);
  const PeerEntry* e = find(peer.id);
  if (!e) return u"<unknown>";
  std::u16string out;
  for (size_t i = 0; i + 2 <= e->name_length; i += 2) out.push_back(char16_t(load_le16(e->name.data() + i)));
  return out;
}

bool UdpNode::full_address(const NodeId& id, PeerAddress& out) const {
  NodeLock lock(node_lock_);
  const PeerEntry* e = find(id);
  if (!e) return false;
  out.id = e->id;
  out.ip = e->ip;
  out.port = e->port;
  return true;
}

// When no entry has the identifier, peer is left unchanged.
void UdpNode::fill_address(PeerAddress& peer) const {
  NodeLock lock(node_lock_);
  if (const PeerEntry* e = find(peer.id)) {
    peer.ip = e->ip;
    peer.port = e->port;
  }
}

PeerCounters UdpNode::counters(const PeerAddress& peer) const {
  NodeLock lock(node_lock_);
  PeerCounters c;
  if (const PeerEntry* e = find(peer.id)) {
    c.control_received = e->control_received;
    c.secured_received = e->secured_received;
    c.dropped = e->dropped;
    c.sent = e->sent;
    c.lost_bytes = e->keys.receive.skipped();
  }
  return c;
}

std::optional<PeerSnapshot> UdpNode::snapshot(const NodeId& id) const {
  NodeLock lock(node_lock_);
  const PeerEntry* e = find(id);
  if (!e) return std::nullopt;
  PeerSnapshot s;
  s.address = PeerAddress{e->id, e->ip, e->port};
  s.flags = e->flags;
  s.retry_timer = e->retry_timer;
  s.away = e->away;
  s.has_handshake = e->handshake != nullptr;
  s.handler_running = e->handler_running();
  s.established = e->keys.established != 0;
  // counters takes the node lock again; the recursive mutex allows this from the same thread.
  s.counters = counters(s.address);
  return s;
}

void UdpNode::rekey_all() {
  {
    NodeLock lock(node_lock_);
    if (!opened_) return;
  }
  // The prepared request is rebuilt outside the node lock; clearing flags then removes
  // PEER_SESSION, so status reports every peer offline until it is heard again.
  build_prepared_request();
  NodeLock lock(node_lock_);
  for (auto& e : peers_) {
    e->flags = 0;
    e->keys.reset();
  }
}

// --- Framing ----------------------------------------------------------------------------------

size_t UdpNode::send_raw(const uint8_t* data, size_t len, uint32_t ip, uint16_t port) {
  // The shared side lets sends run at once and blocks them only while the socket is replaced or
  // destroyed; no socket yields 0.
  std::shared_lock g(socket_lock_);
  return socket_ ? socket_->send_to(data, len, ip, port) : 0;
}

void UdpNode::send_fragmented(uint32_t ip, uint16_t port, const uint8_t* data, size_t len, uint8_t type,
                              uint32_t* sent_counter) {
  if (type != SESSION_REQUEST && type != SESSION_RESPONSE) return;
  // With 348-byte fragments, a len of 700 gives count 3 and sizes 348, 348 and 4; a len of 0 gives
  // count 0 and nothing is sent.
  const size_t count = (len + kFragmentBytes - 1) / kFragmentBytes;
  if (count == 0 || count > kMaxFragments) return;
  uint8_t dgram[kHeaderBytes + kFragmentBytes];
  for (size_t i = 0; i < count; ++i) {
    const size_t n = i + 1 < count ? kFragmentBytes : len - kFragmentBytes * (count - 1);
    write_header(dgram, self_, type, uint8_t(count), uint8_t(i), away());
    std::memcpy(dgram + kHeaderBytes, data + i * kFragmentBytes, n);
    send_raw(dgram, kHeaderBytes + n, ip, port);
  }
  if (sent_counter) *sent_counter += uint32_t(count);
}

void UdpNode::send_header_only(uint8_t type, uint32_t ip, uint16_t port) {
  uint8_t dgram[kHeaderBytes];
  // A header with a fragment count and index of 0 and nothing after it.
  write_header(dgram, self_, type, 0, 0, away());
  send_raw(dgram, sizeof dgram, ip, port);
}

}  // namespace olm
