/*
 * Keeps sessions in a locked map by id and hands copies of their pointers out, so work on a
 * session happens outside the map lock.
 */
#include "voice/call_sessions.h"

namespace olm {

bool CallSessions::add(std::shared_ptr<CallSession> session) {
  // Id 0 means no call, and emplace never replaces a session already stored under the id.
  if (!session || session->id() == 0) return false;
  std::lock_guard g(lock_);
  return sessions_.emplace(session->id(), std::move(session)).second;
}

std::shared_ptr<CallSession> CallSessions::remove(WindowHandle call) {
  std::lock_guard g(lock_);
  auto it = sessions_.find(call);
  if (it == sessions_.end()) return nullptr;
  auto s = std::move(it->second);
  sessions_.erase(it);
  return s;
}

std::shared_ptr<CallSession> CallSessions::find(WindowHandle call) const {
  std::lock_guard g(lock_);
  auto it = sessions_.find(call);
  return it == sessions_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<CallSession>> CallSessions::all() const {
  std::lock_guard g(lock_);
  std::vector<std::shared_ptr<CallSession>> out;
  for (const auto& [id, s] : sessions_) out.push_back(s);
  return out;
}

bool CallSessions::any_busy() const {
  // all() takes a copy, so busy() runs without the map lock held.
  for (const auto& s : all())
    if (s->busy()) return true;
  return false;
}

void CallSessions::call_message(WindowHandle call, const PeerAddress& from, const uint8_t* body, size_t len) {
  // The local pointer keeps the session alive even if it is removed meanwhile.
  const std::shared_ptr<CallSession> s = find(call);
  if (!s) return;
  if (s->peer().id.empty() && !from.id.empty()) s->bind(from);
  s->receive(body, len);
}

}  // namespace olm
