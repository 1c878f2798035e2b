// Joins the distributed node table to the UdpNode: table messages go out through Send secured
// (inner type MSG_TABLE), the router hands MSG_TABLE bodies to Handle message, and the receive loop's
// reports of heard nodes reach Insert or refresh, with the node cache recording them.
#pragma once

#include <atomic>

#include "net/heard_node_sink.h"
#include "net/secured_receiver.h"
#include "net/table_transport.h"

namespace olm {

class NodeTable;
class UdpNode;

class TableUdpLink : public TableTransport, public SecuredReceiver, public HeardNodeSink {
 public:
  // `cache` (may be null) records every node heard from the receive loop and every table peer.
  explicit TableUdpLink(UdpNode& node, HeardNodeRecorder* cache = nullptr);
  ~TableUdpLink() override;

  // Registers with the node as its MSG_TABLE receiver and heard-node sink. Call before the node
  // opens (or while nothing can arrive); the table must outlive the node's receive thread.
  void attach(NodeTable& table);
  // Unregisters; call after the node has closed.
  void detach();

  bool send_table(const PeerAddress& to, const uint8_t* body, size_t len) override;
  int peer_status(const NodeId& id) override;
  void on_secured(const PeerAddress& from, const uint8_t* body, size_t len) override;
  void node_heard(const PeerAddress& from, bool verified) override;

 private:
  UdpNode& node_;
  HeardNodeRecorder* cache_;
  std::atomic<NodeTable*> table_{nullptr};
};

}  // namespace olm
