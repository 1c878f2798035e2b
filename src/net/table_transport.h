// What the distributed node table needs from the world around it: a way to send a table message to
// a peer, the peer table's status of an identifier, a clock, and the node cache in which heard nodes
// are recorded. The real program plugs in the UdpNode (table_udp_link.h); simulations plug in an
// in-memory network with a virtual clock (tests/support/table_memory_network.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/clock.h"
#include "base/node_id.h"

namespace olm {

class TableTransport {
 public:
  virtual ~TableTransport() = default;
  // Sends one table message body (inner type MSG_TABLE) to `to`. Called with the table lock held,
  // so an implementation may take the node lock but never the table lock. Returns false when the
  // message was dropped because no session with `to` exists yet (the send starts one), true when
  // it went out (which does not mean it will arrive).
  virtual bool send_table(const PeerAddress& to, const uint8_t* body, size_t len) = 0;
  // The peer table's status of `id`: 0 offline, 1 online, 2 away. Called with the table lock held.
  virtual int peer_status(const NodeId& id) = 0;
};

// Where heard nodes are recorded with the current time (the node cache). Called without the table
// lock held.
class HeardNodeRecorder {
 public:
  virtual ~HeardNodeRecorder() = default;
  virtual void record_heard(const PeerAddress& node) = 0;
};

}  // namespace olm
