// The session handshake: probes, session requests and responses in fragments, the handler
// threads that run the key agreement, and their log lines.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "crypto/random_pool.h"
#include "identity/key_pair.h"
#include "net/handshake_state.h"
#include "net/log_text.h"
#include "net/udp_node.h"

namespace olm {

namespace {

constexpr uint32_t kRetryTicks = 50;  // 5 seconds of 100 ms ticks

std::string fingerprint_text(const std::array<uint32_t, 8>& w) {
  NodeId id;
  id.w = w;
  return id.text();
}

std::string address_text(uint32_t ip, uint16_t port) { return PeerAddress{NodeId{}, ip, port}.endpoint_text(); }

}  // namespace

bool UdpNode::build_prepared_request() {
  NodeCredentials* c = options_.credentials;
  if (!c) return false;
  KeyPair key;
  if (!c->key_pair(key)) return false;
  uint8_t password[kPasswordBufferBytes];
  const size_t plen = std::min(c->password(password, sizeof password), sizeof password);
  if (plen == 0) {
    fast_random_bytes(password, sizeof password);
    return false;
  }
  auto fresh = std::make_unique<SessionInitiator>();
  uint8_t request[kSessionRequestBytes];
  const size_t len = fresh->build_request(request, sizeof request, key, password, plen);
  fast_random_bytes(password, sizeof password);

  NodeLock lock(node_lock_);
  if (initiator_) initiator_->clear();
  initiator_ = std::move(fresh);
  std::memcpy(request_.data(), request, len);
  request_len_ = len;
  return true;
}

// --- Handshake states (node lock and entry lock held) --------------------------------------------

bool UdpNode::make_handshake(PeerEntry& e) {
  if (handshake_count_ >= options_.max_handshakes) {
    // Take the state of the least recently active peer whose handshake is idle; that peer starts
    // again with its next attempt.
    PeerEntry* victim = nullptr;
    for (auto& p : peers_) {
      if (p.get() == &e || !p->handshake || p->handler_running()) continue;
      if (!victim || p->last_heard < victim->last_heard) victim = p.get();
    }
    if (!victim) return false;
    std::unique_lock vl(victim->lock, std::try_to_lock);
    if (!vl.owns_lock()) return false;
    free_handshake(*victim);
  }
  HandshakeState* hs = new (std::nothrow) HandshakeState;
  if (!hs) return false;
  e.handshake.reset(hs);
  ++handshake_count_;
  hs->initiator.copy_from(*initiator_);
  return true;
}

void UdpNode::free_handshake(PeerEntry& e) {
  if (!e.handshake) return;
  e.handshake->wipe();
  e.handshake.reset();
  --handshake_count_;
}

void UdpNode::free_finished_handshake(PeerEntry& e) {
  std::unique_lock el(e.lock, std::try_to_lock);
  if (el.owns_lock() && e.handshake && !e.handler_running()) free_handshake(e);
}

// Crossed handshakes: two nodes that start at the same moment each send a request and each would
// answer the other's, so each would install the keys of a different exchange. The node with the
// smaller identifier lets its own request win: while the answer to it is awaited, it does not
// complete the peer's request; the peer answers ours and drops our answer to its own, as it does
// once it holds a session. "Smaller" is the one order of identifiers (NodeId's operator<: word 0
// first), so any implementation derives the same rule. Node lock held.
bool UdpNode::own_request_wins(const PeerEntry& e) const {
  constexpr uint32_t awaiting = PEER_PROBED | PEER_ANSWERED;
  return (e.flags & (awaiting | PEER_SESSION)) == awaiting && self_ < e.id;
}

// --- Sending side -----------------------------------------------------------------------------

void UdpNode::start_session(PeerEntry& e, const PeerAddress& to, NodeLock& lock) {
  constexpr uint32_t both = PEER_PROBED | PEER_ANSWERED;
  if ((e.flags & both) != both) {
    send_header_only(PROBE, to.ip, to.port);
    e.flags |= PEER_PROBED;
    ++e.sent;
    return;
  }
  if (!e.handshake) {
    e.flags = 0;
    e.keys.reset();
    return;
  }
  if (e.retry_timer == 0 && !e.response_running.load()) {
    send_fragmented(to.ip, to.port, request_.data(), request_len_, SESSION_REQUEST, &e.sent);
    e.retry_timer = kRetryTicks;
    lock.unlock();
    log_network("Again send Session request to " + to.endpoint_text());
  }
}

void UdpNode::on_probe_reply(PeerEntry& e, const PeerAddress& from, NodeLock& lock) {
  ++e.control_received;
  if (!(e.flags & PEER_PROBED) || (e.flags & (PEER_ANSWERED | PEER_SESSION))) {
    lock.unlock();
    return;
  }
  e.flags |= PEER_ANSWERED;
  {
    std::unique_lock el(e.lock, std::try_to_lock);
    if (el.owns_lock()) {
      if (e.handshake || make_handshake(e)) {
        // A handler thread started for a complete message may not have taken the entry lock yet
        // (it asks for the password first): that message and the context it uses stay its own.
        if (!e.handler_running()) e.handshake->incoming_response.clear();
        if (!e.response_running.load()) e.handshake->initiator.copy_from(*initiator_);
      }
      e.retry_timer = kRetryTicks;
    }
  }
  // The request goes out also when the entry lock was busy.
  send_fragmented(from.ip, from.port, request_.data(), request_len_, SESSION_REQUEST, &e.sent);
  lock.unlock();
  log_network("Send Session request to " + from.endpoint_text());
}

// --- Receiving side ---------------------------------------------------------------------------

void UdpNode::on_request_fragment(PeerEntry& e, const PacketHeader& h, const uint8_t* payload, size_t n,
                                  const PeerAddress& from, NodeLock& lock) {
  if (e.handler_running()) return;
  ++e.control_received;
  std::unique_lock el(e.lock, std::try_to_lock);
  if (!el.owns_lock()) return;
  if (!e.handshake && !make_handshake(e)) return;
  HandshakeState& hs = *e.handshake;
  if (!hs.incoming_request.add(h.count, h.index, payload, n)) return;
  hs.request_ip = from.ip;
  hs.request_port = from.port;

  if (own_request_wins(e)) {
    hs.incoming_request.clear();
    // Our request may have been lost while the peer is still trying: when our retry timer has run
    // out, the peer's attempt makes us repeat ours, so that the peer is never kept waiting on a
    // request of ours that nothing repeats.
    const bool again = e.retry_timer == 0;
    if (again) {
      send_fragmented(from.ip, from.port, request_.data(), request_len_, SESSION_REQUEST, &e.sent);
      e.retry_timer = kRetryTicks;
    }
    el.unlock();
    lock.unlock();
    log_network("Crossed Session request from " + from.endpoint_text() + ", own request pending");
    if (again) log_network("Again send Session request to " + from.endpoint_text());
    return;
  }

  const uint32_t len = hs.incoming_request.total;
  if (hs.previous_length && hs.response_length && hs.previous_length == len &&
      std::memcmp(hs.previous_request.data(), hs.incoming_request.data.data(), (len / 4) * 4) == 0) {
    // A request already answered: its response was lost on the way.
    send_fragmented(from.ip, from.port, hs.response.data(), hs.response_length, SESSION_RESPONSE, &e.sent);
    hs.incoming_request.clear();
    el.unlock();
    lock.unlock();
    log_network("Same Session request from " + from.endpoint_text());
    return;
  }
  if (handlers_running_.load() >= options_.max_handlers) {
    // Too many key agreements at once: drop this one; the peer repeats its request.
    hs.incoming_request.clear();
    return;
  }
  e.join_threads();
  e.request_running = true;
  ++handlers_running_;
  try {
    e.request_thread = std::thread(&UdpNode::request_handler, this, &e);
  } catch (const std::system_error&) {  // no thread to be had: drop it; the peer repeats
    --handlers_running_;
    e.request_running = false;
    hs.incoming_request.clear();
  }
}

void UdpNode::on_response_fragment(PeerEntry& e, const PacketHeader& h, const uint8_t* payload, size_t n,
                                   const PeerAddress& from, NodeLock&) {
  if (e.handler_running()) return;
  ++e.control_received;
  std::unique_lock el(e.lock, std::try_to_lock);
  if (!el.owns_lock()) return;
  const bool awaiting = (e.flags & PEER_PROBED) && (e.flags & PEER_ANSWERED) && !(e.flags & PEER_SESSION);
  if (!awaiting || !e.handshake) return;
  HandshakeState& hs = *e.handshake;
  if (!hs.incoming_response.add(h.count, h.index, payload, n)) return;
  hs.response_ip = from.ip;
  hs.response_port = from.port;
  if (handlers_running_.load() >= options_.max_handlers) {
    hs.incoming_response.clear();
    return;
  }
  e.join_threads();
  e.response_running = true;
  ++handlers_running_;
  try {
    e.response_thread = std::thread(&UdpNode::response_handler, this, &e);
  } catch (const std::system_error&) {
    --handlers_running_;
    e.response_running = false;
    hs.incoming_response.clear();
  }
}

// --- Handler threads --------------------------------------------------------------------------
//
// The key agreement runs under the entry lock alone. Its result (flags, keys, name, the state
// pointer) is installed under the node lock and then the entry lock, in the documented order, so
// that the send and receive paths, which hold the node lock, always see a whole session.

void UdpNode::request_handler(PeerEntry* e) {
  SessionResponder responder;
  NodeCredentials* c = options_.credentials;
  uint8_t password[kPasswordBufferBytes];
  const size_t plen = c ? std::min(c->password(password, sizeof password), sizeof password) : 0;
  KeyPair own;
  const KeyPair* key = c && c->key_pair(own) ? &own : nullptr;

  bool had_state = false, accepted = false;
  SessionKeys fresh;
  std::array<uint32_t, 8> fingerprint{};
  uint8_t info[kPeerInfoMaxBytes];
  size_t info_len = 0;
  uint8_t response[kSessionResponseBytes];
  size_t response_len = 0;
  uint32_t source_ip = 0;
  uint16_t source_port = 0;
  {
    std::lock_guard el(e->lock);
    if (e->handshake) {
      had_state = true;
      HandshakeState& hs = *e->handshake;
      source_ip = hs.request_ip;
      source_port = hs.request_port;
      // The response is made aside: a request that fails leaves the stored one as it was.
      const size_t len = key && plen ? responder.answer_request(response, sizeof response,
                                                                hs.incoming_request.data.data(),
                                                                hs.incoming_request.total, *key, password, plen)
                                     : 0;
      fingerprint = responder.peer_fingerprint();
      accepted = len != 0 && responder.established() && fingerprint == e->id.w;
      if (accepted) {
        responder.export_keys(fresh);
        info_len = responder.peer_info(info, sizeof info);
        response_len = std::min(len, sizeof response);
        std::memcpy(hs.response.data(), response, response_len);
        hs.response_length = uint32_t(response_len);
        std::memcpy(hs.previous_request.data(), hs.incoming_request.data.data(), hs.incoming_request.total);
        hs.previous_length = hs.incoming_request.total;
      }
      hs.incoming_request.clear();
    }
  }
  fast_random_bytes(password, sizeof password);
  responder.clear();

  std::string line;
  if (had_state) {
    NodeLock lock(node_lock_);
    std::lock_guard el(e->lock);
    std::string from = address_text(e->ip, e->port);
    if (accepted && own_request_wins(*e)) {
      // Our own request went out while the key agreement ran: nothing is installed or sent, and
      // the response made here is never replayed.
      if (e->handshake) {
        e->handshake->previous_length = 0;
        e->handshake->response_length = 0;
      }
      line = "Crossed Session request from " + from + ", own request pending";
    } else if (accepted) {
      // A completed handshake is the peer's word for where it is now.
      e->ip = source_ip;
      e->port = source_port;
      from = address_text(e->ip, e->port);
      e->keys = fresh;
      e->set_name(info, info_len);
      e->flags = PEER_SESSION;
      send_fragmented(e->ip, e->port, response, response_len, SESSION_RESPONSE, &e->sent);
      line = "Successful Session request from " + from + ", user name: " + name_for_log(info, info_len) +
             ", fingerprint " + fingerprint_text(fingerprint);
    } else if (e->flags & PEER_SESSION) {
      // Anyone can send a request under a peer's identifier: one that does not verify leaves an
      // established session, and the state that repairs its lost response, as they are.
      line = "Wrong Session request from " + address_text(source_ip, source_port);
    } else {
      e->flags = 0;
      e->keys.reset();
      free_handshake(*e);
      line = "Wrong Session request from " + from;
    }
  }
  fresh.clear();
  if (!line.empty()) log_network(line);
  --handlers_running_;
  e->request_running = false;  // last touch of the entry
}

void UdpNode::response_handler(PeerEntry* e) {
  bool had_state = false, accepted = false;
  SessionKeys fresh;
  std::array<uint32_t, 8> fingerprint{};
  uint8_t info[kPeerInfoMaxBytes];
  size_t info_len = 0;
  uint32_t source_ip = 0;
  uint16_t source_port = 0;
  {
    std::lock_guard el(e->lock);
    if (e->handshake) {
      had_state = true;
      HandshakeState& hs = *e->handshake;
      source_ip = hs.response_ip;
      source_port = hs.response_port;
      const bool ok = hs.initiator.accept_response(hs.incoming_response.data.data(), hs.incoming_response.total);
      fingerprint = hs.initiator.peer_fingerprint();
      accepted = ok && hs.initiator.established() && fingerprint == e->id.w;
      if (accepted) {
        hs.initiator.export_keys(fresh);
        info_len = hs.initiator.peer_info(info, sizeof info);
      }
      hs.incoming_response.clear();
    }
  }

  std::string line;
  if (had_state) {
    NodeLock lock(node_lock_);
    std::lock_guard el(e->lock);
    if (accepted) {
      e->ip = source_ip;
      e->port = source_port;
    }
    const std::string from = address_text(e->ip, e->port);
    if (accepted) {
      e->keys = fresh;
      e->set_name(info, info_len);
      e->flags = PEER_SESSION;
      line = "Successful Session response from " + from + ", user name: " + name_for_log(info, info_len) +
             ", fingerprint " + fingerprint_text(fingerprint);
    } else {
      e->flags = 0;
      e->keys.reset();
      free_handshake(*e);
      line = "Wrong Session response from " + from;
    }
  }
  fresh.clear();
  if (!line.empty()) log_network(line);
  --handlers_running_;
  e->response_running = false;  // last touch of the entry
}

}  // namespace olm
