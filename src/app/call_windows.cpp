/*
 * Keeps one CallWindow per call id, making it for the first opened or raised result and dropping
 * the entry when the window is destroyed. Session reports are queued onto this object's thread,
 * and the window is looked up only when they run, so a report for a window closed in between is
 * dropped. show_call() does nothing until attach() has given the telephone.
 */
#include "app/call_windows.h"

#include "runtime/telephone.h"

namespace olm {

CallWindows::CallWindows(QObject* parent) : QObject(parent) {}

CallWindows::~CallWindows() { close_all(); }

void CallWindows::attach(Telephone& telephone, CallWindowOptions options) {
  telephone_ = &telephone;
  options_ = std::move(options);
}

void CallWindows::show_call(const OpenCallResult& result) {
  // A call id of zero counts as no call.
  if (!telephone_ || result.call == 0) return;
  if (result.kind != OpenCallResult::Kind::opened && result.kind != OpenCallResult::Kind::raised) return;
  CallWindow* w = window(result.call);
  if (!w) {
    // If the session has already ended, no window is made.
    if (!telephone_->call(result.call)) return;  // closed in the meantime
    w = new CallWindow(*telephone_, result.call, result.peer, options_);
    windows_[result.call] = w;
    // The window removes its own entry when destroyed, whether the user closed it or close_all()
    // deleted it.
    connect(w, &QObject::destroyed, this, [this, id = result.call] { windows_.erase(id); });
  }
  w->show();
  w->raise();
  w->activateWindow();
}

void CallWindows::call_bound(WindowHandle call, const PeerAddress& peer) {
  if (CallWindow* w = window(call)) w->bind(peer);
}

void CallWindows::close_all() {
  // The map is emptied first, so the destroyed handlers that erase entries during the deletes
  // touch the empty map, not the one being looped over.
  auto open = std::exchange(windows_, {});
  for (auto& [id, w] : open) delete w.data();
}

CallWindow* CallWindows::window(WindowHandle call) const {
  auto it = windows_.find(call);
  return it == windows_.end() ? nullptr : it->second.data();
}

size_t CallWindows::count() const { return windows_.size(); }

std::vector<CallWindow*> CallWindows::all() const {
  std::vector<CallWindow*> out;
  for (const auto& [id, w] : windows_)
    if (w) out.push_back(w.data());
  return out;
}

// Queued so it runs on this object's thread even when called from another; the window is looked up
// only then, so one closed in between is skipped.
template <typename Fn>
void CallWindows::post(WindowHandle call, Fn fn) {
  QMetaObject::invokeMethod(
      this,
      [this, call, fn = std::move(fn)] {
        if (CallWindow* w = window(call)) fn(*w);
      },
      Qt::QueuedConnection);
}

void CallWindows::call_state(WindowHandle call, CallState) {
  // The reported state is not passed on; the window reads the session's current state itself.
  post(call, [](CallWindow& w) { w.call_state_changed(); });
}

void CallWindows::call_ring(WindowHandle call) {
  post(call, [](CallWindow& w) { w.call_ring(); });
}

void CallWindows::chat_line_received(WindowHandle call, std::u16string text) {
  post(call, [text = std::move(text)](CallWindow& w) { w.chat_line_received(text); });
}

void CallWindows::chat_line_delivered(WindowHandle call, uint64_t start, uint64_t end) {
  post(call, [start, end](CallWindow& w) { w.chat_line_delivered(start, end); });
}

void CallWindows::peer_typing(WindowHandle call) {
  post(call, [](CallWindow& w) { w.peer_typing(); });
}

}  // namespace olm
