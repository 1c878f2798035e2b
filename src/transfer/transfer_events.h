// What the transfer engine tells the program. Every method is posted: the implementation queues
// the call (arguments by value) and returns at once. The engine calls them on its own threads and
// on the caller's, never with its lock held, so an implementation may call back into the engine.
#pragma once

#include <cstdint>
#include <string>

#include "base/node_id.h"
#include "transfer/transfer_record.h"

namespace olm {

struct TransferOffer {
  TransferId id = 0;
  PeerAddress peer;
  bool incoming = false;  // a peer offers a file (false: the user sends one)
  std::u16string name;    // the offered name, as the peer sent it
  uint64_t size = 0;
};

class TransferEvents {
 public:
  virtual ~TransferEvents() = default;
  // A new transfer to show (an incoming offer or a file the user sends).
  virtual void file_offer(TransferOffer offer) { (void)offer; }
  // The transfer's state changed: redraw.
  virtual void transfer_changed(TransferId id) { (void)id; }
  // The engine removed the transfer: close its window.
  virtual void transfer_closed(TransferId id) { (void)id; }
  // A received file was added to the downloads list.
  virtual void downloads_changed() {}
};

}  // namespace olm
