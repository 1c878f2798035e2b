// What the peer network itself tells the program. Every method is posted: the implementation queues
// the call (arguments by value) and returns at once, since the caller may be the receive thread or
// hold network locks. The desktop shell implements it; tests and the headless peer implement it
// directly.
#pragma once

#include "base/node_id.h"

namespace olm {

class NetEvents {
 public:
  virtual ~NetEvents() = default;

  // A user search found this node (among the own peers or through a peer's answer).
  virtual void peer_id_found(NodeId id) { (void)id; }

  // The node cannot receive any more and the program is to close.
  virtual void close_program() {}
};

}  // namespace olm
