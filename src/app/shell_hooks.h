// Where the windows of other parts of the program plug into the shell. Every hook is optional: a
// command whose window is not there does nothing.
#pragma once

#include <functional>

#include "base/node_id.h"
#include "runtime/telephone.h"
#include "transfer/transfer_events.h"

namespace olm {

struct ShellHooks {
  // A call was opened (kind opened: make its call window) or already has one (raised: bring it to
  // the front). Called on the GUI thread for "Connect to...", a double click, and incoming calls.
  std::function<void(const OpenCallResult&)> show_call;
  // An unbound call now belongs to `peer`.
  std::function<void(WindowHandle, PeerAddress)> call_bound;
  // Whether any call window is in a call (keeps the user online in the away check). Called from the
  // refresh worker: it must not wait for the GUI thread.
  std::function<bool()> call_busy;
  // "&Settings", "Show n&etwork window", "Show k&ademlia window", "Show &downloads window",
  // "Find User".
  std::function<void()> settings;
  std::function<void()> network_window;
  std::function<void()> kademlia_window;
  std::function<void()> downloads_window;
  std::function<void()> find_user;
  // "Send file" in the contact menu.
  std::function<void(PeerAddress)> send_file;
  // The transfer engine's reports (TransferEvents through the bridge): a new transfer to show (its
  // window), a redraw, a closed transfer, the downloads list changed. An incoming offer also raises a
  // desktop notification whose click calls show_transfer again.
  std::function<void(const TransferOffer&)> show_transfer;
  std::function<void(TransferId)> transfer_changed;
  std::function<void(TransferId)> transfer_closed;
  std::function<void()> downloads_changed;
  // Shutdown is about to close the call windows (before the engines stop).
  std::function<void()> close_calls;
};

}  // namespace olm
