// Where the receive loop reports the nodes it hears from (the distributed node table).
#pragma once

#include "base/node_id.h"

namespace olm {

class HeardNodeSink {
 public:
  virtual ~HeardNodeSink() = default;
  // Called on the receive thread, never while the node lock is held (the table takes its own lock
  // and then the node lock). verified: the datagram came from a peer with an established session.
  virtual void node_heard(const PeerAddress& from, bool verified) = 0;
};

}  // namespace olm
