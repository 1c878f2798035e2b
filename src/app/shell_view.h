// What the main window does with the core's reports, called on the GUI thread by GuiBridge.
#pragma once

#include <string>

#include "base/node_id.h"
#include "platform/log.h"
#include "runtime/telephone_observer.h"
#include "transfer/transfer_events.h"
#include "voice/call_events.h"

class QWidget;

namespace olm {

class ShellView {
 public:
  virtual ~ShellView() = default;
  virtual void key_generation_wanted() {}
  virtual void startup_finished() {}
  virtual void refresh() {}
  virtual void status_changed(UserStatus status, bool chosen) {
    (void)status;
    (void)chosen;
  }
  virtual void peer_found(NodeId id) { (void)id; }
  virtual void close_requested() {}
  virtual void open_call(PeerAddress from) { (void)from; }
  virtual void connection_request(PeerAddress from) { (void)from; }
  virtual void call_bound(WindowHandle call, PeerAddress peer) {
    (void)call;
    (void)peer;
  }
  virtual void file_offer(const TransferOffer& offer) { (void)offer; }
  virtual void transfer_changed(TransferId id) { (void)id; }
  virtual void transfer_closed(TransferId id) { (void)id; }
  virtual void downloads_changed() {}
  virtual void log_row(const LogRow& row) { (void)row; }
  // The owner of message boxes and prompts; null before the main window exists.
  virtual QWidget* dialog_parent() { return nullptr; }
};

}  // namespace olm
