/*
 * Connects a UdpNode to an attached NodeTable. Table messages go out as secured MSG_TABLE
 * messages. Incoming MSG_TABLE bodies and heard-node reports reach the table through an atomic
 * pointer, so they are dropped while no table is attached.
 */
#include "net/table_udp_link.h"

#include "net/node_table.h"
#include "net/udp_node.h"

namespace olm {

TableUdpLink::TableUdpLink(UdpNode& node, HeardNodeRecorder* cache) : node_(node), cache_(cache) {}

TableUdpLink::~TableUdpLink() = default;

void TableUdpLink::attach(NodeTable& table) {
  table_.store(&table);
  node_.set_receiver(MSG_TABLE, this);
  node_.set_heard_node_sink(this);
}

// The pointer is cleared last; a callback that finds it null does nothing.
void TableUdpLink::detach() {
  node_.set_receiver(MSG_TABLE, nullptr);
  node_.set_heard_node_sink(nullptr);
  table_.store(nullptr);
}

bool TableUdpLink::send_table(const PeerAddress& to, const uint8_t* body, size_t len) {
  PeerAddress dest = to;  // Send secured may fill in the identifier
  return node_.send_secured(dest, MSG_TABLE, body, len) > 0;
}

int TableUdpLink::peer_status(const NodeId& id) { return node_.status(id); }

void TableUdpLink::on_secured(const PeerAddress& from, const uint8_t* body, size_t len) {
  if (NodeTable* t = table_.load()) t->handle_message(body, len, from, cache_);
}

void TableUdpLink::node_heard(const PeerAddress& from, bool verified) {
  if (NodeTable* t = table_.load()) t->heard(from, verified, cache_);
}

}  // namespace olm
