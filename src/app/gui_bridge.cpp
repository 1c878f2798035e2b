/*
 * Lets the telephone's threads show message boxes, ask yes/no questions and ask for a password on
 * the GUI thread, and forwards the telephone's reports to the ShellView. Reports run at once on
 * the GUI thread or are queued to it, and are dropped when no view is set. A dialog requested from
 * another thread is queued, and the caller blocks on a condition variable until the dialog answers
 * or release_waiting lets every caller go. After a release, new requests return at once without an
 * answer until reset_release clears the flag.
 */
#include "app/gui_bridge.h"

#include <QMessageBox>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/password_dialog.h"
#include "app/shell_view.h"
#include "app/texts.h"
#include "crypto/random_pool.h"

namespace olm {

// What a dialog run for another thread hands back; shared, so a caller that was released and has
// gone never leaves the GUI thread writing into its stack.
struct GuiBridge::Answer {
  // done is set under lock_ only after the other fields are filled, and waiters read those fields
  // only after seeing it.
  bool done = false;
  MessageAnswer answer = MessageAnswer::no;
  std::vector<uint8_t> password;
  bool remember = false;

  ~Answer() {
    // The password buffer is overwritten with random bytes before it is freed.
    if (!password.empty()) fast_random_bytes(password.data(), password.size());
  }
};

namespace {

QMessageBox::Icon icon_of(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::error:
      return QMessageBox::Critical;
    case MessageIcon::warning:
      return QMessageBox::Warning;
    case MessageIcon::information:
      return QMessageBox::Information;
    case MessageIcon::question:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

GuiBridge::GuiBridge(QObject* parent) : QObject(parent) {}

GuiBridge::~GuiBridge() { release_waiting(); }

// True when called on the thread this object belongs to.
bool GuiBridge::on_gui_thread() const { return QThread::currentThread() == thread(); }

void GuiBridge::reset_release() {
  std::lock_guard g(lock_);
  released_ = false;
}

void GuiBridge::post(std::function<void(ShellView&)> fn) {
  if (on_gui_thread()) {
    // On the GUI thread the work runs at once. Elsewhere it is queued, and view_ is checked when
    // it actually runs.
    if (view_) fn(*view_);
    return;
  }
  QMetaObject::invokeMethod(
      this,
      [this, fn = std::move(fn)] {
        if (view_) fn(*view_);
      },
      Qt::QueuedConnection);
}

bool GuiBridge::wait_for_gui(const std::shared_ptr<Answer>& answer, std::function<void(Answer&)> dialog) {
  {
    std::lock_guard g(lock_);
    // After a release no dialog is queued and the caller gets false straight away.
    if (released_) return false;
  }
  QMetaObject::invokeMethod(
      this,
      [this, answer, dialog = std::move(dialog)] {
        {
          std::lock_guard g(lock_);
          if (released_) return;  // the caller has been answered already
        }
        // The dialog writes into a local Answer, whose results are then copied into the shared one
        // under the lock, so a waiter never sees a half-filled answer.
        Answer result;
        dialog(result);
        {
          std::lock_guard g(lock_);
          answer->answer = result.answer;
          answer->password.swap(result.password);
          answer->remember = result.remember;
          answer->done = true;
        }
        answered_.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock g(lock_);
  // The wait ends when the dialog has answered or release_waiting has run. False means the caller
  // was let go without an answer.
  answered_.wait(g, [&] { return answer->done || released_; });
  return answer->done;
}

void GuiBridge::release_waiting() {
  {
    std::lock_guard g(lock_);
    released_ = true;
  }
  answered_.notify_all();
  if (on_gui_thread()) {
    // Rejecting the open dialog ends its exec() loop, so the GUI thread returns from the run_
    // function it is in.
    if (open_dialog_) open_dialog_->reject();
  } else {
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (open_dialog_) open_dialog_->reject();
        },
        Qt::QueuedConnection);
  }
}

// --- Message boxes and the password prompt ----------------------------------------------------

void GuiBridge::run_message(const std::string& caption, const std::string& text, MessageIcon icon) {
  QMessageBox box(icon_of(icon), qt_text(caption), qt_text(text), QMessageBox::Ok,
                  view_ ? view_->dialog_parent() : nullptr);
  // open_dialog_ points at the running dialog only during exec(), so release_waiting can reject
  // it.
  open_dialog_ = &box;
  box.exec();
  open_dialog_ = nullptr;
}

MessageAnswer GuiBridge::run_question(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::Question, qt_text(caption), qt_text(text), QMessageBox::Yes | QMessageBox::No,
                  view_ ? view_->dialog_parent() : nullptr);
  open_dialog_ = &box;
  const int r = box.exec();
  open_dialog_ = nullptr;
  return r == QMessageBox::Yes ? MessageAnswer::yes : MessageAnswer::no;
}

size_t GuiBridge::run_password(uint8_t* out, size_t capacity, bool& remember) {
  PasswordDialog dialog(view_ ? view_->dialog_parent() : nullptr, remember, keyring_answers_);
  open_dialog_ = &dialog;
  const int r = dialog.exec();
  open_dialog_ = nullptr;
  // Any close other than accept gives length 0 and leaves remember unchanged.
  if (r != QDialog::Accepted) return 0;
  remember = dialog.remember();
  return dialog.take_password(out, capacity);
}

void GuiBridge::show_message(const std::string& caption, const std::string& text, MessageIcon icon) {
  if (on_gui_thread()) return run_message(caption, text, icon);
  auto answer = std::make_shared<Answer>();
  wait_for_gui(answer, [this, caption, text, icon](Answer&) { run_message(caption, text, icon); });
}

MessageAnswer GuiBridge::ask_yes_no(const std::string& caption, const std::string& text) {
  if (on_gui_thread()) return run_question(caption, text);
  auto answer = std::make_shared<Answer>();
  // A released caller gets no.
  if (!wait_for_gui(answer, [this, caption, text](Answer& a) { a.answer = run_question(caption, text); }))
    return MessageAnswer::no;
  return answer->answer;
}

size_t GuiBridge::ask_password(uint8_t* password, size_t capacity, bool& remember) {
  if (on_gui_thread()) return run_password(password, capacity, remember);
  auto answer = std::make_shared<Answer>();
  const bool preset = remember;
  const bool answered = wait_for_gui(answer, [this, capacity, preset](Answer& a) {
    a.remember = preset;
    // The buffer gets the full capacity for the dialog and is then cut to the length it returned.
    // For example, capacity 64 and a 10-byte password leave 10 bytes.
    a.password.resize(capacity);
    a.password.resize(run_password(a.password.data(), capacity, a.remember));
  });
  if (!answered) return 0;
  const size_t n = std::min(capacity, answer->password.size());
  std::memcpy(password, answer->password.data(), n);
  // remember is updated only when a password came back. A cancelled or released prompt returns 0
  // and leaves remember as it was passed in.
  if (n > 0) remember = answer->remember;
  return n;
}

// --- Reports ------------------------------------------------------------------------------------

void GuiBridge::add_row(const LogRow& row) {
  // Each report copies its arguments into the queued call, so they stay valid after the report
  // returns.
  post([row](ShellView& v) { v.log_row(row); });
}

void GuiBridge::key_generation_wanted() {
  post([](ShellView& v) { v.key_generation_wanted(); });
}

void GuiBridge::startup_finished() {
  post([](ShellView& v) { v.startup_finished(); });
}

void GuiBridge::refresh() {
  post([](ShellView& v) { v.refresh(); });
}

void GuiBridge::status_changed(UserStatus status, bool chosen) {
  post([status, chosen](ShellView& v) { v.status_changed(status, chosen); });
}

void GuiBridge::peer_found(NodeId id) {
  post([id](ShellView& v) { v.peer_found(id); });
}

void GuiBridge::close_requested() {
  // Always queued: the request may come from inside a dialog or from start-up itself.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (view_) view_->close_requested();
      },
      Qt::QueuedConnection);
}

void GuiBridge::open_call(PeerAddress from) {
  post([from](ShellView& v) { v.open_call(from); });
}

void GuiBridge::connection_request(PeerAddress from) {
  post([from](ShellView& v) { v.connection_request(from); });
}

void GuiBridge::call_bound(WindowHandle call, PeerAddress peer) {
  post([call, peer](ShellView& v) { v.call_bound(call, peer); });
}

void GuiBridge::file_offer(TransferOffer offer) {
  post([offer](ShellView& v) { v.file_offer(offer); });
}

void GuiBridge::transfer_changed(TransferId id) {
  post([id](ShellView& v) { v.transfer_changed(id); });
}

void GuiBridge::transfer_closed(TransferId id) {
  post([id](ShellView& v) { v.transfer_closed(id); });
}

void GuiBridge::downloads_changed() {
  post([](ShellView& v) { v.downloads_changed(); });
}

}  // namespace olm
