// The core's way into the GUI thread. One object implements every interface the core reports
// through (TelephoneObserver, CallEvents, TransferEvents, the log observer) and the message
// interface (UiMessages).
//
// Reports are posted: from another thread they are queued onto the GUI thread and the caller goes
// on at once; on the GUI thread they run at once. Message boxes, questions and the password prompt
// wait for the user: from another thread the caller blocks until the GUI thread has answered, on the
// GUI thread the dialog runs directly. release_waiting() (called by shutdown) answers every waiting
// caller of another thread at once (dismissed / No / Cancel), closes a prompt that is open, and
// refuses later ones from other threads, so no thread that shutdown joins can be left waiting for
// the GUI thread. The GUI thread itself (shutdown's own warnings and the password it may need to
// remember the settings) is still shown its dialogs.
#pragma once

#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/log.h"
#include "platform/ui_messages.h"
#include "runtime/telephone_observer.h"
#include "transfer/transfer_events.h"
#include "voice/call_events.h"

class QDialog;

namespace olm {

class ShellView;

class GuiBridge final : public QObject,
                        public UiMessages,
                        public LogObserver,
                        public TelephoneObserver,
                        public CallEvents,
                        public TransferEvents {
  Q_OBJECT

 public:
  // Lives on the thread that creates it: the GUI thread.
  explicit GuiBridge(QObject* parent = nullptr);
  ~GuiBridge() override;

  // The window that handles reports (none: they are dropped). GUI thread only.
  void set_view(ShellView* view) { view_ = view; }
  // Whether a keyring answers, for the "Remember" box of the password prompt.
  void set_keyring_answers(bool answers) { keyring_answers_ = answers; }
  // Accept waiting callers again (a new start-up after a shutdown).
  void reset_release();

  // UiMessages.
  void show_message(const std::string& caption, const std::string& text, MessageIcon icon) override;
  MessageAnswer ask_yes_no(const std::string& caption, const std::string& text) override;
  size_t ask_password(uint8_t* password, size_t capacity, bool& remember) override;
  void release_waiting() override;

  // LogObserver: the row is queued to the log window (the logging thread does not wait).
  void add_row(const LogRow& row) override;

  // TelephoneObserver.
  void key_generation_wanted() override;
  void startup_finished() override;
  void refresh() override;
  void status_changed(UserStatus status, bool chosen) override;
  void peer_found(NodeId id) override;
  void close_requested() override;

  // CallEvents.
  void open_call(PeerAddress from) override;
  void connection_request(PeerAddress from) override;
  void call_bound(WindowHandle call, PeerAddress peer) override;

  // TransferEvents.
  void file_offer(TransferOffer offer) override;
  void transfer_changed(TransferId id) override;
  void transfer_closed(TransferId id) override;
  void downloads_changed() override;

 private:
  struct Answer;
  bool on_gui_thread() const;
  void post(std::function<void(ShellView&)> fn);
  // Runs `dialog` on the GUI thread and waits for it (see above); false when released first.
  bool wait_for_gui(const std::shared_ptr<Answer>& answer, std::function<void(Answer&)> dialog);
  // The dialogs themselves, on the GUI thread.
  void run_message(const std::string& caption, const std::string& text, MessageIcon icon);
  MessageAnswer run_question(const std::string& caption, const std::string& text);
  size_t run_password(uint8_t* out, size_t capacity, bool& remember);

  ShellView* view_ = nullptr;
  bool keyring_answers_ = true;

  std::mutex lock_;  // guards released_ and every Answer's done flag
  std::condition_variable answered_;
  bool released_ = false;
  QPointer<QDialog> open_dialog_;  // the prompt or box on screen (GUI thread only)
};

}  // namespace olm
