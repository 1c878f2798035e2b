/*
 * Implements the virtual network for node tables. Each added node gets a Link, and its NodeTable
 * is built over that link with the network as its clock, so a table's sends come back into post.
 * post counts each message by type, may drop it for want of a session, and queues it.
 * deliver_round hands each queued message to its destination table with the sender's address, then
 * reports the sender as heard. second moves the clock, ticks the online tables and drains the
 * queue. Nodes are known by index throughout, and by_endpoint_ maps an IP and port to that index.
 */
#include "support/table_memory_network.h"

#include "base/byte_order.h"

namespace olm {

namespace {
// The IP goes above the 16-bit port, so distinct endpoints give distinct keys; 0x0A000001 with
// port 31265 gives 0x0A000001 << 16 | 31265.
uint64_t endpoint_key(uint32_t ip, uint16_t port) { return (uint64_t(ip) << 16) | port; }
}  // namespace

class MemoryNetwork::Link : public TableTransport {
 public:
  Link(MemoryNetwork& net, size_t index) : net_(net), index_(index) {}
  bool send_table(const PeerAddress& to, const uint8_t* body, size_t len) override {
    return net_.post(index_, to, body, len);
  }
  // Reports 1 for every identifier, whatever the network state or whether the node left.
  int peer_status(const NodeId& id) override {
    (void)id;
    return 1;
  }

 private:
  MemoryNetwork& net_;
  size_t index_;
};

struct MemoryNetwork::Node {
  PeerAddress address;
  std::unique_ptr<Link> link;
  std::unique_ptr<NodeTable> table;
  std::map<uint32_t, uint64_t> sent;
  bool online = true;
};

MemoryNetwork::MemoryNetwork() : MemoryNetwork(Options{}) {}
MemoryNetwork::MemoryNetwork(const Options& options) : options_(options), rng_(options.seed * 2 + 1) {}
MemoryNetwork::~MemoryNetwork() = default;

NodeTable& MemoryNetwork::add_node(const PeerAddress& address, std::u16string_view name) {
  auto node = std::make_unique<Node>();
  node->address = address;
  // The link takes the index the node is about to get, nodes_.size() before the push.
  node->link = std::make_unique<Link>(*this, nodes_.size());
  node->table = std::make_unique<NodeTable>(address, name, *node->link, *this);
  // A second node on the same IP and port overwrites the mapping, so index_of then finds only the
  // later one.
  by_endpoint_[endpoint_key(address.ip, address.port)] = nodes_.size();
  nodes_.push_back(std::move(node));
  return *nodes_.back()->table;
}

NodeTable& MemoryNetwork::table(size_t i) { return *nodes_[i]->table; }
const PeerAddress& MemoryNetwork::address(size_t i) const { return nodes_[i]->address; }

long MemoryNetwork::index_of(uint32_t ip, uint16_t port) const {
  auto it = by_endpoint_.find(endpoint_key(ip, port));
  return it == by_endpoint_.end() ? -1 : long(it->second);
}

double MemoryNetwork::random_unit() {
  // One 64-bit linear congruential step; the top 53 bits divided by 2^53 give a value in [0, 1).
  rng_ = rng_ * 6364136223846793005ull + 1442695040888963407ull;
  return double(rng_ >> 11) / double(uint64_t(1) << 53);
}

bool MemoryNetwork::post(size_t from, const PeerAddress& to, const uint8_t* body, size_t len) {
  if (!nodes_[from]->online) return false;
  // The first four body bytes, read little-endian, are the counter's type key; a shorter body is
  // still queued but counted under no type.
  if (len >= 4) ++nodes_[from]->sent[load_le32(body)];
  const long dest = index_of(to.ip, to.port);
  // Sends to an unknown address or to the sender itself skip the handshake check; they are queued
  // and lost at delivery instead.
  if (dest >= 0 && size_t(dest) != from && !session_ready(from, size_t(dest))) {
    ++dropped_;  // the send starts the handshake; the message is lost
    return false;
  }
  queue_.push_back(Message{from, to, std::vector<uint8_t>(body, body + len)});
  return true;
}

void MemoryNetwork::leave(size_t i) { nodes_[i]->online = false; }
bool MemoryNetwork::online(size_t i) const { return nodes_[i]->online; }
size_t MemoryNetwork::online_count() const {
  size_t n = 0;
  for (const auto& node : nodes_) n += node->online;
  return n;
}

uint64_t MemoryNetwork::sent_total(uint32_t type) const {
  uint64_t n = 0;
  for (size_t i = 0; i < nodes_.size(); ++i) n += sent_by(i, type);
  return n;
}

bool MemoryNetwork::session_ready(size_t a, size_t b) {
  if (!options_.model_handshake) return true;
  // The lower index goes in the high half, so (3, 7) and (7, 3) both give 3 << 32 | 7 and share
  // one session.
  const uint64_t key = a < b ? (uint64_t(a) << 32 | b) : (uint64_t(b) << 32 | a);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) {
    sessions_[key] = now_ + options_.handshake_ms;  // this message starts the handshake and is lost
    return false;
  }
  // Ready once the clock reaches the stored time: a first send at 5000 with handshake_ms 1000
  // makes every send before 6000 fail and count as dropped.
  return it->second <= now_;
}

size_t MemoryNetwork::deliver_round() {
  // Only messages queued before this call are taken; replies that handle_message posts land behind
  // them and wait for the next round.
  size_t n = queue_.size();
  size_t arrived = 0;
  for (size_t i = 0; i < n; ++i) {
    Message m = std::move(queue_.front());
    queue_.pop_front();
    long to = index_of(m.to.ip, m.to.port);
    // The random draw happens only when the other checks pass and drop_rate is positive, so the
    // draw sequence depends on which messages reach it.
    bool lost = to < 0 || (!m.to.id.empty() && m.to.id != nodes_[size_t(to)]->address.id) || size_t(to) == m.from ||
                !nodes_[size_t(to)]->online || (options_.drop_rate > 0 && random_unit() < options_.drop_rate);
    if (lost) {
      ++dropped_;
      continue;
    }
    ++arrived;
    ++delivered_;
    const PeerAddress& sender = nodes_[m.from]->address;
    NodeTable& dest = *nodes_[size_t(to)]->table;
    dest.handle_message(m.body.data(), m.body.size(), sender, nullptr);
    // Delivery also marks the sender as heard, verified, at the destination.
    dest.heard(sender, true, nullptr);
  }
  return arrived;
}

size_t MemoryNetwork::deliver_until_quiet(size_t max_rounds) {
  size_t rounds = 0;
  // If max_rounds is reached first, messages stay queued and the return equals max_rounds.
  while (!queue_.empty() && rounds < max_rounds) {
    deliver_round();
    ++rounds;
  }
  return rounds;
}

void MemoryNetwork::second() {
  now_ += 1000;
  // Tables tick before delivery, so what a tick sends is delivered within the same second.
  for (auto& n : nodes_)
    if (n->online) n->table->tick();
  deliver_until_quiet();
}

uint64_t MemoryNetwork::sent_by(size_t node, uint32_t type) const {
  auto it = nodes_[node]->sent.find(type);
  return it == nodes_[node]->sent.end() ? 0 : it->second;
}

}  // namespace olm
