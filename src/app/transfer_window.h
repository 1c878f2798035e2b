// The window of one file transfer, "File transfer": the state or progress line, a progress bar,
// "Save As..." while an offer waits for the user, "Cancel" (which reads "Close" once the file is
// received) and, for a received file, "Open folder". A thin view over the engine's snapshot of the
// transfer by its id; it calls only the engine's accept and cancel.
#pragma once

#include <QDialog>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "transfer/transfer_record.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace olm {

class Telephone;

struct TransferWindowOptions {
  std::chrono::milliseconds redraw_period{333};  // zero: redrawn only when the engine reports
  // Asks where to save an offered file, starting at `proposed`; nothing: the user cancelled. An
  // existing file chosen here is replaced (the dialog asked). None: the standard save dialog.
  std::function<std::optional<std::filesystem::path>(QWidget* parent, const std::filesystem::path& proposed)>
      choose_target;
};

class TransferWindow final : public QDialog {
  Q_OBJECT
 public:
  TransferWindow(Telephone& telephone, TransferId id, const std::u16string& name, TransferWindowOptions options);
  ~TransferWindow() override;

  TransferId id() const { return id_; }
  // Reads the transfer again and shows it.
  void redraw();
  // "Save As...": asks for the target (the transfer folder and the offered name, made safe) and
  // accepts the offer there; cancelling the question cancels the transfer.
  void save_as();
  // "Cancel"/"Close", the close box and Escape: the transfer is cancelled (an ended one is only
  // removed) and the window goes.
  void reject() override;
  // The engine has removed the transfer: the window goes without a word to the engine.
  void transfer_removed();
  // Shows the received file in the file manager (org.freedesktop.FileManager1.ShowItems), else
  // opens its folder.
  void open_folder();

  QString text() const;
  QProgressBar* bar() const { return bar_; }
  QPushButton* save_as_button() const { return save_as_; }
  QPushButton* close_button() const { return close_; }
  QPushButton* open_folder_button() const { return open_folder_; }

 private:
  Telephone& telephone_;
  const TransferId id_;
  TransferWindowOptions options_;
  std::optional<TransferSnapshot> last_;
  QTimer timer_;
  QLabel* text_;
  QProgressBar* bar_;
  QPushButton* save_as_;
  QPushButton* open_folder_;
  QPushButton* close_;
  bool gone_ = false;
};

}  // namespace olm
