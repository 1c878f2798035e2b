// The main window: the contact list, the menu with every command and its accelerator, the tray icon
// and its menu, the title with the user's status, and the handling of what the core reports.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>

#include "app/contact_actions.h"
#include "app/small_dialogs.h"
#include "app/shell_hooks.h"
#include "app/shell_view.h"

class QAction;
class QMenu;

namespace olm {

class ContactListView;
class DesktopNotifier;
class LogWindow;

// The commands of the contact menu.
enum class ContactCommand { authorize, deauthorize, remove, request_connection, rename, send_file, info };

class MainWindow final : public QMainWindow, public ShellView {
  Q_OBJECT

 public:
  MainWindow(Telephone& telephone, ShellHooks hooks);
  ~MainWindow() override;

  // Runs when the user asks to leave (Exit, the tray's Exit, too many wrong passwords).
  void set_exit_handler(std::function<void()> handler) { exit_ = std::move(handler); }
  // The telephone has started (reports are acted on) or stopped.
  void set_ready(bool ready) { ready_ = ready; }

  // ShellView.
  void key_generation_wanted() override;
  void startup_finished() override;
  void refresh() override;
  void status_changed(UserStatus status, bool chosen) override;
  void peer_found(NodeId id) override;
  void close_requested() override;
  void open_call(PeerAddress from) override;
  void connection_request(PeerAddress from) override;
  void call_bound(WindowHandle call, PeerAddress peer) override;
  void file_offer(const TransferOffer& offer) override;
  void transfer_changed(TransferId id) override;
  void transfer_closed(TransferId id) override;
  void downloads_changed() override;
  void log_row(const LogRow& row) override;
  QWidget* dialog_parent() override { return this; }

  // Commands.
  void open_call_for(const PeerAddress& peer);
  void run_contact_command(ContactCommand command, const PeerAddress& peer);
  void show_contact_menu(const PeerAddress& peer, const QPoint& global_position);
  void open_info(const InfoRecord& info);
  void show_normal_and_raise();
  void exit();

  ContactListView* contacts() const { return contacts_; }
  LogWindow* log_window() const { return log_; }
  QMenu* tray_menu() const { return tray_menu_; }
  QSystemTrayIcon* tray() const { return tray_; }
  DesktopNotifier* notifier() const { return notifier_; }
  InfoWindow* info_window() const { return info_; }
  QAction* action(const char* name) const;
  // The contact menu as it would show for this peer (the caller owns it).
  QMenu* build_contact_menu(const PeerAddress& peer, QWidget* parent);

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  QAction* add_command(QMenu* menu, const char* name, const QString& text, const QKeySequence& key,
                       std::function<void()> run);
  void build_menus();
  void build_tray();
  void connect_to();
  void tray_activated(QSystemTrayIcon::ActivationReason reason);
  bool usable() const;

  Telephone& telephone_;
  ShellHooks hooks_;
  std::function<void()> exit_;
  bool ready_ = false;
  ContactListView* contacts_;
  LogWindow* log_;
  ContactRefresh refresh_;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  DesktopNotifier* notifier_ = nullptr;
  QPointer<InfoWindow> info_;
  QAction* online_ = nullptr;
  QAction* away_ = nullptr;
};

inline constexpr const char* kTitleOnline = "OLM Telephone - online";
inline constexpr const char* kTitleAway = "OLM Telephone - away";

}  // namespace olm
