// The network, node table and downloads windows (made hidden once, shown by their commands and
// hidden by their close box), the find dialogs and the settings sheet, plugged into the shell's
// hooks.
#pragma once

#include <QPointer>
#include <memory>
#include <vector>

#include "app/shell_hooks.h"

namespace olm {

class AudioBackend;
class DownloadsWindow;
class FindDialog;
class MainWindow;
class NetworkWindow;
class NodeTableWindow;
class Telephone;

class AuxWindows {
 public:
  AuxWindows();
  ~AuxWindows();
  AuxWindows(const AuxWindows&) = delete;
  AuxWindows& operator=(const AuxWindows&) = delete;

  // Sets the hooks of the settings sheet, the three windows, "Find User" and the downloads' change.
  void plug_into(ShellHooks& hooks);
  // Makes the windows (hidden) once the telephone and the main window exist.
  void attach(Telephone& telephone, MainWindow* main, AudioBackend* audio);
  // Destroys them; the hooks do nothing afterwards.
  void detach();

  NetworkWindow* network() const { return network_.get(); }
  NodeTableWindow* node_table() const { return node_table_.get(); }
  DownloadsWindow* downloads() const { return downloads_.get(); }

 private:
  Telephone* telephone_ = nullptr;
  MainWindow* main_ = nullptr;
  AudioBackend* audio_ = nullptr;
  std::unique_ptr<NetworkWindow> network_;
  std::unique_ptr<NodeTableWindow> node_table_;
  std::unique_ptr<DownloadsWindow> downloads_;
  std::vector<QPointer<FindDialog>> finds_;  // closed ones are gone (null)
};

}  // namespace olm
