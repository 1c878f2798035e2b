// The desktop program put together: the bridge into the GUI thread, the telephone, the main window
// and its tray icon. start() runs the start-up sequence (the window is shown, the tray icon added
// and Bootstrap posted as the first command); shutdown() the shutdown sequence.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "app/call_windows.h"
#include "app/gui_bridge.h"
#include "app/main_window.h"
#include "app/shell_hooks.h"
#include "app/transfer_windows.h"
#include "runtime/telephone.h"

namespace olm {

struct ShellOptions {
  SettingsLocation location;
  SecretStore* secrets = nullptr;    // where a remembered password is kept; none: not kept
  bool keyring_answers = true;       // what the "Remember" box says
  IdleSource* idle = nullptr;        // none: never idle
  SocketFactory* sockets = nullptr;  // null: POSIX sockets
  DnsResolver* dns = nullptr;        // null: c-ares
  AudioBackend* audio = nullptr;              // the sound devices; none: calls run without sound
  NetworkEnvironment* environment = nullptr;  // UPnP, firewall, autostart, sleep; null: left alone
  bool watch_resume = false;                  // map the port again after the machine wakes
  std::chrono::milliseconds node_tick{100};
  std::chrono::milliseconds table_tick{1000};
  std::chrono::milliseconds refresh_tick{1000};
  std::chrono::milliseconds password_tick{std::chrono::minutes(1)};
  bool show_window = true;  // tests may keep it hidden
  bool tray = true;
  std::chrono::milliseconds call_tick{1000};
  // The call and transfer windows (the shell fills in what they need of it, such as "Send file").
  CallWindowOptions call_windows;
  TransferWindowsOptions transfer_windows;
};

class Shell {
 public:
  explicit Shell(ShellOptions options, ShellHooks hooks = {});
  ~Shell();  // shuts down
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  bool start();
  void shutdown();
  // What Exit does after the shutdown (the program quits its event loop).
  void set_after_exit(std::function<void()> fn) { after_exit_ = std::move(fn); }

  Telephone& telephone() { return *telephone_; }
  MainWindow& window() { return *window_; }
  GuiBridge& bridge() { return *bridge_; }
  CallWindows& call_windows() { return *calls_; }
  TransferWindows& transfer_windows() { return *transfers_; }

 private:
  // The call and transfer windows take every hook the caller left empty.
  void plug_in_windows(ShellHooks& hooks);

  ShellOptions options_;
  std::unique_ptr<GuiBridge> bridge_;
  // Before the telephone: its calls report to these until it is gone.
  std::unique_ptr<CallWindows> calls_;
  std::unique_ptr<TransferWindows> transfers_;
  std::unique_ptr<Telephone> telephone_;
  std::unique_ptr<MainWindow> window_;
  std::function<void()> after_exit_;
  std::function<void()> close_calls_;
  bool started_ = false;
};

}  // namespace olm
