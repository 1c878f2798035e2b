// Secured messages: the one send operation of every subsystem, the receiving side, the router by
// inner type, and the user search.
#include <algorithm>
#include <cstring>

#include "net/udp_node.h"

namespace olm {

// Node lock held. The header, then the plaintext sealed with the peer's sending cipher (nothing
// when the keys are not established). With `count`, the datagram counts as sent and as one more
// unanswered secured datagram; the 200th drops the session.
size_t UdpNode::seal_and_send(PeerEntry& e, uint8_t type, const uint8_t* plain, size_t n, bool count) {
  uint8_t dgram[kMaxDatagram];
  write_header(dgram, self_, type, 0, 0, away());
  size_t sealed = 0;
  if (e.keys.established) sealed = e.keys.send.seal(dgram + kHeaderBytes, sizeof dgram - kHeaderBytes, plain, n);
  const size_t result = send_raw(dgram, kHeaderBytes + sealed, e.ip, e.port);
  if (count) {
    ++e.flags;
    ++e.sent;
    if ((e.flags & kSilenceMask) >= kSilenceLimit) {
      e.flags = 0;
      e.keys.reset();
    }
  }
  return result;
}

size_t UdpNode::send_secured(PeerAddress& to, uint32_t inner_type, const uint8_t* body, size_t len) {
  if (to.id == self_ || len > kMaxSecuredBody || (len && !body)) return 0;
  NodeLock lock(node_lock_);
  if (!opened_) return 0;
  if (to.id.empty()) {
    auto it = std::find_if(peers_.begin(), peers_.end(),
                           [&](const auto& e) { return e->ip == to.ip && e->port == to.port; });
    if (it == peers_.end()) {
      lock.unlock();
      send_header_only(PROBE, to.ip, to.port);
      return 0;
    }
    to.id = (*it)->id;
  }
  PeerEntry* e = find_or_create(to, true);
  if (!e) return 0;
  e->last_heard = ++heard_clock_;
  if (e->flags & PEER_SESSION) {
    uint8_t plain[4 + kMaxSecuredBody];
    store_le32(plain, inner_type);
    if (len) std::memcpy(plain + 4, body, len);
    return seal_and_send(*e, SECURED, plain, 4 + len, true);
  }
  start_session(*e, to, lock);
  return 0;
}

void UdpNode::on_secured(PeerEntry& e, const PacketHeader& h, const uint8_t* payload, size_t n,
                         const PeerAddress& from, NodeLock& lock) {
  if (!(e.flags & PEER_SESSION)) {
    ++e.dropped;
    return;
  }
  uint8_t plain[kMaxDatagram];
  const size_t m = e.keys.established ? e.keys.receive.open(plain, sizeof plain, payload, n) : 0;
  if (m <= 4) {
    ++e.dropped;
    lock.unlock();
    report_heard(from, true);
    return;
  }
  // The datagram opened under the session's keys: the peer is where it came from (a peer behind a
  // NAT that changed its port is followed).
  e.ip = from.ip;
  e.port = from.port;
  e.flags &= ~kSilenceMask;
  free_finished_handshake(e);
  ++e.secured_received;
  switch (h.type) {
    case SECURED:
      lock.unlock();
      report_heard(from, true);
      route(plain, m, from);
      break;
    case USER_SEARCH:
      answer_user_search(plain, m, from, e);
      lock.unlock();
      report_heard(from, true);
      break;
    case USER_FOUND:
      lock.unlock();
      report_heard(from, true);
      if (m >= kNodeIdBytes && events_) events_->peer_id_found(NodeId::read(plain));
      break;
    default:
      break;
  }
}

void UdpNode::route(const uint8_t* plain, size_t n, const PeerAddress& from) {
  const uint32_t type = load_le32(plain);
  if (type >= kInnerTypes) return;
  std::shared_lock g(receivers_lock_);
  if (SecuredReceiver* r = receivers_[type]) r->on_secured(from, plain + 4, n - 4);
}

// Node lock held. One USER_FOUND answer naming the first peer whose name matches the query over
// the shorter of the two lengths; none when no peer matches.
void UdpNode::answer_user_search(const uint8_t* plain, size_t n, const PeerAddress&, PeerEntry& requester) {
  const uint32_t q = load_le32(plain);
  if (q > n - 4) return;  // the query must lie within the plaintext
  const uint8_t* query = plain + 4;
  for (const auto& p : peers_) {
    const size_t k = std::min<size_t>(p->name_length, q);
    if (std::memcmp(p->name.data(), query, k) != 0) continue;
    uint8_t id[kNodeIdBytes];
    p->id.write(id);
    seal_and_send(requester, USER_FOUND, id, sizeof id, false);  // to its address: the request's source
    return;
  }
}

bool UdpNode::search_user(const uint8_t* name, size_t len, PeerAddress& found) {
  if (len > kMaxNameBytes || (len && !name)) return false;
  NodeLock lock(node_lock_);
  if (!opened_) return false;
  for (const auto& p : peers_) {
    const size_t k = std::min<size_t>(p->name_length, len);
    if (k && std::memcmp(p->name.data(), name, k) != 0) continue;
    found.id = p->id;
    const NodeId id = p->id;
    lock.unlock();
    if (events_) events_->peer_id_found(id);
    return true;
  }
  uint8_t plain[4 + kMaxNameBytes + 3] = {};
  store_le32(plain, uint32_t(len));
  if (len) std::memcpy(plain + 4, name, len);
  const size_t padded = 4 + (len + 3) / 4 * 4;
  for (auto& p : peers_)
    if (p->flags & PEER_SESSION) seal_and_send(*p, USER_SEARCH, plain, padded, true);
  return false;
}

}  // namespace olm
