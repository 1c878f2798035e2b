/*
 * Keeps at most one TransferWindow per transfer id, in a map of QPointers, and does nothing until
 * attach has supplied a running telephone. Each window erases its own entry through its destroyed
 * signal, so a window that deletes itself drops out without any call here.
 */
#include "app/transfer_windows.h"

#include <QFile>
#include <QFileDialog>

#include "runtime/telephone.h"
#include "transfer/transfer_engine.h"

namespace olm {

TransferWindows::TransferWindows(QObject* parent) : QObject(parent) {}

TransferWindows::~TransferWindows() { close_all(); }

void TransferWindows::attach(Telephone& telephone, TransferWindowsOptions options) {
  telephone_ = &telephone;
  options_ = std::move(options);
}

void TransferWindows::show_transfer(const TransferOffer& offer) {
  if (!telephone_ || !telephone_->running()) return;
  TransferWindow* w = window(offer.id);
  if (!w) {
    // Checked only before a window is created, so a report for a transfer already removed opens
    // nothing.
    if (!telephone_->transfers().snapshot(offer.id)) return;  // already removed
    w = new TransferWindow(*telephone_, offer.id, offer.name, options_.window);
    windows_[offer.id] = w;
    connect(w, &QObject::destroyed, this, [this, id = offer.id] { windows_.erase(id); });
  }
  w->show();
  w->raise();
  w->activateWindow();
}

void TransferWindows::transfer_changed(TransferId id) {
  if (TransferWindow* w = window(id)) w->redraw();
}

void TransferWindows::transfer_closed(TransferId id) {
  if (TransferWindow* w = window(id)) w->transfer_removed();
}

void TransferWindows::send_file(const PeerAddress& peer) {
  if (!telephone_ || !telephone_->running()) return;
  std::optional<std::filesystem::path> file;
  if (options_.choose_file) {
    file = options_.choose_file();
  } else {
    const QString chosen = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Send file"), QString(),
                                                        QStringLiteral("*.*"));
    if (!chosen.isEmpty()) file = std::filesystem::path(QFile::encodeName(chosen).toStdString());
  }
  if (file) telephone_->send_file(peer, *file);  // its window opens when the engine reports it
}

void TransferWindows::close_all() {
  // The map is swapped out first, so the destroyed handlers erase from an empty map and leave the
  // loop alone. A QPointer whose window is already gone yields null, and deleting null does
  // nothing.
  auto open = std::exchange(windows_, {});
  for (auto& [id, w] : open) delete w.data();
}

TransferWindow* TransferWindows::window(TransferId id) const {
  auto it = windows_.find(id);
  // data() is null when the window was destroyed but its entry has not yet been erased.
  return it == windows_.end() ? nullptr : it->second.data();
}

size_t TransferWindows::count() const { return windows_.size(); }

}  // namespace olm
