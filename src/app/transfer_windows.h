// The open transfer windows, one per transfer id: made for a new transfer the engine reports,
// redrawn on its reports, closed when it removes the transfer; and "Send file" (a file chosen with
// the open dialog goes to the peer).
#pragma once

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "app/transfer_window.h"
#include "transfer/transfer_events.h"

namespace olm {

class Telephone;

struct TransferWindowsOptions {
  TransferWindowOptions window;
  // Asks which file to send; nothing: the user cancelled. None: the standard open dialog.
  std::function<std::optional<std::filesystem::path>()> choose_file;
};

class TransferWindows final : public QObject {
  Q_OBJECT
 public:
  explicit TransferWindows(QObject* parent = nullptr);
  ~TransferWindows() override;

  void attach(Telephone& telephone, TransferWindowsOptions options);

  // GUI thread: what the engine reported, through the shell.
  void show_transfer(const TransferOffer& offer);
  void transfer_changed(TransferId id);
  void transfer_closed(TransferId id);
  // "Send file" to `peer`.
  void send_file(const PeerAddress& peer);
  void close_all();

  TransferWindow* window(TransferId id) const;
  size_t count() const;

 private:
  Telephone* telephone_ = nullptr;
  TransferWindowsOptions options_;
  std::map<TransferId, QPointer<TransferWindow>> windows_;
};

}  // namespace olm
