/*
 * Owns the network, node table and downloads windows and any open find dialogs, and connects them
 * to the shell's hooks. plug_into() may come before attach(). Each hook checks the stored
 * telephone or window pointer, so it does nothing until attach() makes the windows and nothing
 * after detach() destroys them.
 */
#include "app/aux_windows.h"

#include "app/downloads_window.h"
#include "app/main_window.h"
#include "app/peer_windows.h"
#include "app/settings_sheet.h"

namespace olm {
namespace {

void show_and_raise(QWidget* w) {
  if (!w) return;
  w->show();
  w->raise();
  w->activateWindow();
}

}  // namespace

AuxWindows::AuxWindows() = default;
AuxWindows::~AuxWindows() { detach(); }

void AuxWindows::plug_into(ShellHooks& hooks) {
  hooks.settings = [this] {
    if (telephone_) open_settings_sheet(main_, *telephone_, audio_);
  };
  hooks.network_window = [this] {
    if (network_) network_->refresh();
    show_and_raise(network_.get());
  };
  hooks.kademlia_window = [this] {
    if (node_table_) node_table_->refresh();
    show_and_raise(node_table_.get());
  };
  hooks.downloads_window = [this] {
    if (downloads_) downloads_->refresh();
    show_and_raise(downloads_.get());
  };
  hooks.find_user = [this] {
    if (!telephone_) return;
    // Drops dialogs that were already closed and deleted, whose guarded pointers became null, so
    // the list holds only open ones.
    std::erase_if(finds_, [](const QPointer<FindDialog>& f) { return f.isNull(); });
    auto* find = new FindDialog(*telephone_, main_);
    finds_.emplace_back(find);
    show_and_raise(find);
  };
  // The previous downloads hook is kept and run first, so this adds to it rather than replacing
  // it.
  auto earlier = hooks.downloads_changed;
  hooks.downloads_changed = [this, earlier] {
    if (earlier) earlier();
    if (downloads_) downloads_->refresh();
  };
}

void AuxWindows::attach(Telephone& telephone, MainWindow* main, AudioBackend* audio) {
  telephone_ = &telephone;
  main_ = main;
  audio_ = audio;
  network_ = std::make_unique<NetworkWindow>(telephone, main);
  node_table_ = std::make_unique<NodeTableWindow>(telephone, main);
  // The downloads window gets no main window, unlike the other two.
  downloads_ = std::make_unique<DownloadsWindow>(telephone);
}

void AuxWindows::detach() {
  // Deleting through data() does nothing for dialogs that are already gone.
  for (const QPointer<FindDialog>& f : finds_) delete f.data();
  finds_.clear();
  network_.reset();
  node_table_.reset();
  downloads_.reset();
  telephone_ = nullptr;
  main_ = nullptr;
}

}  // namespace olm
