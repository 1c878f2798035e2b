#include "app/shell.h"

#include <QTimer>

#include "platform/ui_messages.h"

namespace olm {

Shell::Shell(ShellOptions options, ShellHooks hooks) : options_(std::move(options)) {
  bridge_ = std::make_unique<GuiBridge>();
  bridge_->set_keyring_answers(options_.keyring_answers);
  TelephoneOptions t;
  t.location = options_.location;
  t.observer = bridge_.get();
  t.call_events = bridge_.get();
  t.transfer_events = bridge_.get();
  calls_ = std::make_unique<CallWindows>();
  transfers_ = std::make_unique<TransferWindows>();
  t.session_events = calls_.get();
  t.audio = options_.audio;
  t.call_tick = options_.call_tick;
  t.log_observer = bridge_.get();
  t.secrets = options_.secrets;
  t.sockets = options_.sockets;
  t.dns = options_.dns;
  t.idle = options_.idle;
  t.environment = options_.environment;
  t.watch_resume = options_.watch_resume;
  t.node_tick = options_.node_tick;
  t.table_tick = options_.table_tick;
  t.refresh_tick = options_.refresh_tick;
  t.password_tick = options_.password_tick;
  telephone_ = std::make_unique<Telephone>(t);
  plug_in_windows(hooks);
  if (hooks.call_busy) telephone_->set_call_busy_query(hooks.call_busy);
  close_calls_ = hooks.close_calls;
  window_ = std::make_unique<MainWindow>(*telephone_, std::move(hooks));
  window_->set_exit_handler([this] {
    shutdown();
    if (after_exit_) after_exit_();
  });
  bridge_->set_view(window_.get());
}

void Shell::plug_in_windows(ShellHooks& hooks) {
  if (!hooks.send_file) hooks.send_file = [this](PeerAddress peer) { transfers_->send_file(peer); };
  CallWindowOptions calls = options_.call_windows;
  if (!calls.send_file) calls.send_file = hooks.send_file;
  calls_->attach(*telephone_, calls);
  transfers_->attach(*telephone_, options_.transfer_windows);
  if (!hooks.show_call) hooks.show_call = [this](const OpenCallResult& r) { calls_->show_call(r); };
  if (!hooks.call_bound) hooks.call_bound = [this](WindowHandle call, PeerAddress peer) { calls_->call_bound(call, peer); };
  if (!hooks.close_calls) {
    hooks.close_calls = [this] {
      calls_->close_all();
      transfers_->close_all();
    };
  }
  if (!hooks.show_transfer) hooks.show_transfer = [this](const TransferOffer& offer) { transfers_->show_transfer(offer); };
  if (!hooks.transfer_changed) hooks.transfer_changed = [this](TransferId id) { transfers_->transfer_changed(id); };
  if (!hooks.transfer_closed) hooks.transfer_closed = [this](TransferId id) { transfers_->transfer_closed(id); };
}

Shell::~Shell() {
  shutdown();
  bridge_->set_view(nullptr);
}

bool Shell::start() {
  if (started_) return true;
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
  if (ui_messages() == bridge_.get()) set_ui_messages(nullptr);
}

}  // namespace olm
