/*
 * Builds the program's main window, which holds the contact list, the menus, the tray icon and a
 * log window that has no parent. Menu commands check usable() and then call the telephone directly
 * or through the optional ShellHooks callbacks; an empty hook makes its command do nothing. The
 * core's report methods run the same way: they update the contact list, open dialogs and
 * notifications, or pass the report on to a hook. Commands and reports that need a running
 * telephone do nothing until ready_ is set and the telephone is running.
 */
#include "app/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include "app/app_icons.h"
#include "app/contact_list_view.h"
#include "app/desktop_notifier.h"
#include "app/info_record.h"
#include "app/key_dialog.h"
#include "app/log_window.h"
#include "app/small_dialogs.h"
#include "app/texts.h"
#include "base/utf16_text.h"
#include "identity/key_generation.h"
#include "identity/key_pair.h"
#include "net/udp_node.h"
#include "platform/ui_messages.h"
#include "runtime/telephone.h"
#include "store/stored_lists.h"

namespace olm {

MainWindow::MainWindow(Telephone& telephone, ShellHooks hooks) : telephone_(telephone), hooks_(std::move(hooks)) {
  setObjectName("main_window");
  setWindowTitle(QString::fromLatin1(kTitleOnline));
  setWindowIcon(app_icon());
  contacts_ = new ContactListView(this);
  setCentralWidget(contacts_);
  log_ = new LogWindow(nullptr);
  log_->setWindowIcon(app_icon());
  build_menus();
  build_tray();
  notifier_ = new DesktopNotifier(tray_, this);
  setMinimumSize(200, 300);
  setGeometry(0, 0, 200, 600);

  connect(contacts_, &ContactListView::menu_requested, this, &MainWindow::show_contact_menu);
  connect(contacts_, &ContactListView::call_requested, this, &MainWindow::open_call_for);
}

MainWindow::~MainWindow() {
  // The log window was created without a parent, so Qt does not delete it with this window.
  delete info_;
  delete log_;
}

// Both must hold: ready_ marks that the window may act, and running() that the telephone is live
// now.
bool MainWindow::usable() const { return ready_ && telephone_.running(); }

QAction* MainWindow::add_command(QMenu* menu, const char* name, const QString& text, const QKeySequence& key,
                                 std::function<void()> run) {
  QAction* a = menu->addAction(text);
  a->setObjectName(name);
  if (!key.isEmpty()) {
    a->setShortcut(key);
    // With an application-wide context, the shortcut also fires while another window of the
    // program, such as the log window, has focus.
    a->setShortcutContext(Qt::ApplicationShortcut);
  }
  connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
  return a;
}

// Commands are looked up by the object name given in add_command, such as "about".
QAction* MainWindow::action(const char* name) const { return findChild<QAction*>(QString::fromLatin1(name)); }

void MainWindow::build_menus() {
  QMenu* file = menuBar()->addMenu(tr("&File"));
  add_command(file, "bootstrap", tr("&Bootstrap"), QKeySequence(Qt::CTRL | Qt::Key_B), [this] {
    if (usable()) telephone_.bootstrap();
  });
  add_command(file, "settings", tr("&Settings"), QKeySequence(Qt::CTRL | Qt::Key_S), [this] {
    if (usable() && hooks_.settings) hooks_.settings();
  });
  add_command(file, "connect_to", tr("Connect to..."), {}, [this] { connect_to(); });
  file->addSeparator();
  add_command(file, "generate_key", tr("&Generate Key"), QKeySequence(Qt::CTRL | Qt::Key_G), [this] {
    // Generating a key is not gated by usable(), so it is offered even while the telephone is
    // stopped.
    run_generate_key_dialog(this, utf8_to_utf16(user_info_text(telephone_.own_key().record)),
                            telephone_.settings().key_file);
  });
  add_command(file, "change_password", tr("&Change Password/user info"), {}, [this] {
    if (usable()) run_change_password_dialog(this, telephone_);
  });
  add_command(file, "my_information", tr("&My information"), {}, [this] {
    if (usable()) open_info(info_for_self(telephone_));
  });
  file->addSeparator();
  add_command(file, "exit", tr("&Exit"), QKeySequence(Qt::ALT | Qt::Key_F4), [this] { exit(); });

  QMenu* view = menuBar()->addMenu(tr("&View"));
  add_command(view, "show_log", tr("Show l&og window"), {}, [this] {
    log_->showNormal();
    log_->raise();
    log_->activateWindow();
  });
  add_command(view, "show_network", tr("Show n&etwork window"), {}, [this] {
    if (usable() && hooks_.network_window) hooks_.network_window();
  });
  add_command(view, "show_kademlia", tr("Show k&ademlia window"), {}, [this] {
    if (usable() && hooks_.kademlia_window) hooks_.kademlia_window();
  });
  add_command(view, "show_downloads", tr("Show &downloads window"), {}, [this] {
    if (usable() && hooks_.downloads_window) hooks_.downloads_window();
  });
  view->addSeparator();
  add_command(view, "find_user", tr("Find User"), {}, [this] {
    if (usable() && hooks_.find_user) hooks_.find_user();
  });

  QMenu* status = menuBar()->addMenu(tr("S&tatus"));
  // The group makes Online and Away mutually exclusive, and Online starts checked.
  auto* group = new QActionGroup(this);
  online_ = add_command(status, "online", tr("&Online"), {}, [this] {
    if (usable()) telephone_.go_online();
  });
  away_ = add_command(status, "away", tr("&Away"), {}, [this] {
    if (usable()) telephone_.go_away();
  });
  for (QAction* a : {online_, away_}) {
    a->setCheckable(true);
    group->addAction(a);
  }
  online_->setChecked(true);

  QMenu* help = menuBar()->addMenu(tr("&Help"));
  add_command(help, "view_help", tr("&View help"), QKeySequence(Qt::Key_F1), [] {});
  add_command(help, "about", tr("&About"), {}, [this] {
    AboutDialog about(this);
    about.exec();
  });
}

void MainWindow::build_tray() {
  tray_menu_ = new QMenu(this);
  tray_menu_->setObjectName("tray_menu");
  QAction* show = tray_menu_->addAction(tr("OLM Telephone"));
  show->setObjectName("tray_show");
  connect(show, &QAction::triggered, this, &MainWindow::show_normal_and_raise);
  QAction* about = tray_menu_->addAction(tr("About"));
  about->setObjectName("tray_about");
  // Queued, as the command reaches the window after the menu has closed.
  connect(about, &QAction::triggered, this, [this] { QMetaObject::invokeMethod(action("about"), &QAction::trigger, Qt::QueuedConnection); }, Qt::QueuedConnection);
  QAction* exit_action = tray_menu_->addAction(tr("Exit"));
  exit_action->setObjectName("tray_exit");
  // Queued, so exit runs after the tray menu has closed.
  connect(exit_action, &QAction::triggered, this, &MainWindow::exit, Qt::QueuedConnection);

  tray_ = new QSystemTrayIcon(app_icon(), this);
  tray_->setToolTip(tr("OLM Telephone"));
  tray_->setContextMenu(tray_menu_);
  connect(tray_, &QSystemTrayIcon::activated, this, &MainWindow::tray_activated);
}

void MainWindow::tray_activated(QSystemTrayIcon::ActivationReason reason) {
  // A single click or a double click on the tray icon both show the window.
  if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) show_normal_and_raise();
}

void MainWindow::show_normal_and_raise() {
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // The close box only hides the window; Exit ends the program.
  e->ignore();
  hide();
}

void MainWindow::exit() {
  if (exit_) exit_();
}

// --- Commands -------------------------------------------------------------------------------------

void MainWindow::connect_to() {
  if (!usable()) return;
  ConnectDialog dialog(this);
  dialog.exec();  // "Connect" and the close box both take the address
  const PeerAddress peer = dialog.address();
  // An IP of 0 means no address was taken, so no call is opened.
  if (peer.ip != 0) open_call_for(peer);
}

void MainWindow::open_call_for(const PeerAddress& peer) {
  if (!usable()) return;
  const OpenCallResult r = telephone_.open_call(peer);
  // A call window is shown both for a newly opened call and for one that already existed and was
  // raised.
  if ((r.kind == OpenCallResult::Kind::opened || r.kind == OpenCallResult::Kind::raised) && hooks_.show_call)
    hooks_.show_call(r);
}

void MainWindow::open_info(const InfoRecord& info) {
  // Deleting the previous window first keeps a single Info window.
  delete info_;  // one Info window at a time
  info_ = new InfoWindow(this, info);
  info_->show();
}

QMenu* MainWindow::build_contact_menu(const PeerAddress& peer, QWidget* parent) {
  auto* menu = new QMenu(parent);
  // The menu offers Deauthorize for any nonzero trust and Authorize otherwise; a stopped telephone
  // counts as untrusted.
  const bool trusted = telephone_.running() && telephone_.lists().trust_of(peer.id) != 0;
  auto add = [&](const QString& text, const char* name, ContactCommand c) {
    QAction* a = menu->addAction(text);
    a->setObjectName(name);
    // Each command is stored as an int in the action's data, so show_contact_menu can read it back
    // from whichever action is chosen.
    a->setData(int(c));
  };
  if (trusted)
    add(tr("Deauthorize"), "deauthorize", ContactCommand::deauthorize);
  else
    add(tr("Authorize"), "authorize", ContactCommand::authorize);
  add(tr("Remove from list"), "remove", ContactCommand::remove);
  add(tr("Request Connection"), "request_connection", ContactCommand::request_connection);
  add(tr("Rename"), "rename", ContactCommand::rename);
  add(tr("Send file"), "send_file", ContactCommand::send_file);
  add(tr("Info"), "info", ContactCommand::info);
  return menu;
}

void MainWindow::show_contact_menu(const PeerAddress& peer, const QPoint& global_position) {
  if (!usable()) return;
  QMenu* menu = build_contact_menu(peer, this);
  QAction* chosen = menu->exec(global_position);
  // A dismissed menu returns no action; -1 then marks that no command runs.
  const int command = chosen ? chosen->data().toInt() : -1;
  // The menu is deleted before the command runs, so the command's own dialogs open with no menu
  // left behind.
  delete menu;
  if (command >= 0) run_contact_command(ContactCommand(command), peer);
}

void MainWindow::run_contact_command(ContactCommand command, const PeerAddress& peer) {
  if (!usable()) return;
  switch (command) {
    case ContactCommand::authorize: {
      const auto question = authorize_question(telephone_, peer.id);
      // No question means there is nothing to authorise, so no dialog is shown.
      if (!question) return;
      UiMessages* ui = ui_messages();
      // Trust is set only on a Yes answer, and only when a message interface exists.
      if (ui && ui->ask_yes_no("Question", *question) == MessageAnswer::yes) set_contact_trust(telephone_, peer.id, true);
      break;
    }
    case ContactCommand::deauthorize:
      set_contact_trust(telephone_, peer.id, false);
      break;
    case ContactCommand::remove:
      remove_contact(telephone_, peer.id);
      break;
    case ContactCommand::request_connection:
      send_connection_request(telephone_, peer);
      break;
    case ContactCommand::rename: {
      const auto c = telephone_.lists().find_contact(peer.id);
      if (!c) return;
      RenameDialog dialog(this, c->announced_name.value_or(u""), c->name.value_or(u""));
      // The telephone may stop while the modal dialog is open, so running() is checked again
      // before renaming.
      if (dialog.exec() == QDialog::Accepted && telephone_.running())
        telephone_.lists().rename_contact(peer.id, dialog.new_name());
      // The contacts are saved whenever the telephone is still running, including after Cancel.
      if (telephone_.running()) telephone_.save_contacts();
      break;
    }
    case ContactCommand::send_file:
      if (hooks_.send_file) hooks_.send_file(peer);
      break;
    case ContactCommand::info:
      open_info(info_for_peer(telephone_, peer));
      break;
  }
}

// --- What the core reports ----------------------------------------------------------------------

void MainWindow::key_generation_wanted() {
  // Runs inside start-up, before the key file is loaded, so a key made here is the one loaded.
  run_generate_key_dialog(this, u"", telephone_.settings().key_file);
}

void MainWindow::startup_finished() {}

void MainWindow::refresh() {
  if (!usable()) return;
  // Rows are rebuilt only while usable; the refresh_ helper produces the rows the list then shows.
  contacts_->show_rows(refresh_.run(telephone_));
}

void MainWindow::status_changed(UserStatus status, bool chosen) {
  setWindowTitle(QString::fromLatin1(status == UserStatus::online ? kTitleOnline : kTitleAway));
  // Only a status the user chose moves the menu check; other changes update the title alone.
  if (chosen) (status == UserStatus::away ? away_ : online_)->setChecked(true);
}

void MainWindow::peer_found(NodeId id) {
  if (usable()) contacts_->select_id(id);
}

void MainWindow::close_requested() { exit(); }

void MainWindow::open_call(PeerAddress from) {
  if (!usable()) return;
  const OpenCallResult r = telephone_.open_call(from);
  // Only a newly opened call gets its window and a notification; a call that was raised or refused
  // gets neither.
  if (r.kind != OpenCallResult::Kind::opened) return;
  if (hooks_.show_call) hooks_.show_call(r);
  const QString name = qt_text(telephone_.node().name(from));
  // Clicking the notification goes through open_call_for, so the same usable() check applies
  // again.
  notifier_->notify(tr("Incoming call"), tr("%1 is calling (%2)").arg(name, qt_text(from.endpoint_text())),
                    [this, from] { open_call_for(from); });
}

void MainWindow::connection_request(PeerAddress from) {
  // When the allow_connection_requests setting is 0, requests are dropped without a dialog.
  if (!usable() || telephone_.settings().allow_connection_requests == 0) return;
  auto* dialog = new ConnectionRequestDialog(this, from, telephone_.node().name(from), [this](const PeerAddress& p) {
    // The dialog is non-modal and may be answered later, so the callback checks usable() again.
    if (usable()) add_peer_to_contacts(telephone_, p);
  });
  dialog->show();
}

void MainWindow::call_bound(WindowHandle call, PeerAddress peer) {
  if (hooks_.call_bound) hooks_.call_bound(call, peer);
}

void MainWindow::file_offer(const TransferOffer& offer) {
  if (!usable()) return;
  if (hooks_.show_transfer) hooks_.show_transfer(offer);
  // Every offer is passed to the transfer hook, but only incoming offers raise a desktop
  // notification.
  if (!offer.incoming) return;
  const QString name = qt_text(telephone_.node().name(offer.peer));
  notifier_->notify(tr("File offer"),
                    tr("%1 offers %2 (%3 bytes)").arg(name, qt_text(offer.name)).arg(qulonglong(offer.size)),
                    [this, offer] {
                      // The notification's click handler checks usable() again, since the
                      // telephone may have stopped in the meantime.
                      if (usable() && hooks_.show_transfer) hooks_.show_transfer(offer);
                    });
}

void MainWindow::transfer_changed(TransferId id) {
  if (hooks_.transfer_changed) hooks_.transfer_changed(id);
}

void MainWindow::transfer_closed(TransferId id) {
  if (hooks_.transfer_closed) hooks_.transfer_closed(id);
}

void MainWindow::downloads_changed() {
  if (hooks_.downloads_changed) hooks_.downloads_changed();
}

// Log rows go straight to the log window, whether it is shown or hidden.
void MainWindow::log_row(const LogRow& row) { log_->add_row(row); }

}  // namespace olm
