// The open call windows, one per call id, and the way the call sessions' reports reach them: every
// report is queued onto the GUI thread (the session's threads never wait for it) and goes to the
// window of its call; reports for a call without a window are dropped.
#pragma once

#include <QObject>
#include <QPointer>
#include <map>
#include <vector>

#include "app/call_window.h"
#include "voice/call_session_events.h"

namespace olm {

struct OpenCallResult;
class Telephone;

class CallWindows final : public QObject, public CallSessionEvents {
  Q_OBJECT
 public:
  // Lives on the GUI thread. The telephone comes later (it takes this object as its reports'
  // receiver when it is made).
  explicit CallWindows(QObject* parent = nullptr);
  ~CallWindows() override;

  void attach(Telephone& telephone, CallWindowOptions options);

  // Opened: a new window for the call; raised: the call's window to the front (made when the call
  // has none yet). Other kinds are ignored.
  void show_call(const OpenCallResult& result);
  void call_bound(WindowHandle call, const PeerAddress& peer);
  // Closes every window (each ends its call).
  void close_all();

  CallWindow* window(WindowHandle call) const;
  size_t count() const;
  std::vector<CallWindow*> all() const;

  // CallSessionEvents: queued onto the GUI thread.
  void call_state(WindowHandle call, CallState state) override;
  void call_ring(WindowHandle call) override;
  void chat_line_received(WindowHandle call, std::u16string text) override;
  void chat_line_delivered(WindowHandle call, uint64_t start, uint64_t end) override;
  void peer_typing(WindowHandle call) override;

 private:
  template <typename Fn>
  void post(WindowHandle call, Fn fn);

  Telephone* telephone_ = nullptr;
  CallWindowOptions options_;
  std::map<WindowHandle, QPointer<CallWindow>> windows_;
};

}  // namespace olm
