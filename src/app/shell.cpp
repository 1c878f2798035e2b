/*
 * Assembles the program: GuiBridge receives every report stream of the Telephone built from the
 * options, then the MainWindow is built on both. start() and shutdown() each run at most once per
 * cycle, guarded by started_.
 */
#include "app/shell.h"

#include <QTimer>

#include "platform/ui_messages.h"

namespace olm {

// The bridge is created first because the telephone options below keep raw pointers to it.
Shell::Shell(ShellOptions options, ShellHooks hooks) : options_(std::move(options)) {
  bridge_ = std::make_unique<GuiBridge>();
  bridge_->set_keyring_answers(options_.keyring_answers);
  TelephoneOptions t;
  t.location = options_.location;
  t.observer = bridge_.get();
  t.call_events = bridge_.get();
  t.transfer_events = bridge_.get();
  t.log_observer = bridge_.get();
  t.secrets = options_.secrets;
  t.sockets = options_.sockets;
  t.dns = options_.dns;
  t.idle = options_.idle;
  t.environment = options_.environment;
  t.audio = options_.audio;
  t.watch_resume = options_.watch_resume;
  t.node_tick = options_.node_tick;
  t.table_tick = options_.table_tick;
  t.refresh_tick = options_.refresh_tick;
  t.password_tick = options_.password_tick;
  telephone_ = std::make_unique<Telephone>(t);
  // call_busy and close_calls are taken out of the hooks before the hooks are moved into the
  // window.
  if (hooks.call_busy) telephone_->set_call_busy_query(hooks.call_busy);
  close_calls_ = hooks.close_calls;
  window_ = std::make_unique<MainWindow>(*telephone_, std::move(hooks));
  window_->set_exit_handler([this] {
    shutdown();
    if (after_exit_) after_exit_();
  });
  bridge_->set_view(window_.get());
}

Shell::~Shell() {
  shutdown();
  bridge_->set_view(nullptr);
}

bool Shell::start() {
  if (started_) return true;
  // Message routing is installed before the telephone starts. On failure it is removed and
  // started_ stays false, so start() can be tried again.
  bridge_->reset_release();
  set_ui_messages(bridge_.get());
  if (!telephone_->start()) {
    set_ui_messages(nullptr);
    return false;
  }
  started_ = true;
  window_->set_ready(true);
  if (options_.show_window) window_->show();
  // Bootstrap is the first command the loop runs.
  QTimer::singleShot(0, window_.get(), [this] {
    if (started_) telephone_->bootstrap();
  });
  if (options_.tray) window_->tray()->show();
  return true;
}

void Shell::shutdown() {
  if (!started_) return;
  started_ = false;
  window_->set_ready(false);
  if (close_calls_) close_calls_();  // the call windows go before the engines behind them
  telephone_->shutdown();
  if (window_->tray()) window_->tray()->hide();
  window_->hide();
  // The global message target is cleared only if it still points at this bridge.
  if (ui_messages() == bridge_.get()) set_ui_messages(nullptr);
}

}  // namespace olm
