// The window of a conversation with one peer: the chat history, the input box, the call and mute
// buttons, the speaker and microphone sliders, and a status line with the call state, the peer's
// typing stars and the packet counters of the peer's session. A thin view over the call's
// CallSession (found by the call's id): it shows what the session reports and hands the user's
// actions to it; the session's own worker ticks the call and runs the audio thread.
//
// Own lines are shown italic until the peer acknowledges them, received lines bold in dark blue.
// Everything here runs on the GUI thread.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/ring_dialog.h"
#include "base/node_id.h"
#include "voice/call_events.h"
#include "voice/call_state.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QTextEdit;

namespace olm {

class CallSession;
class Telephone;

struct CallWindowOptions {
  // The status line's refresh (and the typing stars' step); zero: the owner calls refresh_status().
  std::chrono::milliseconds status_period{1000};
  // The ring dialog's tick; zero: its owner ticks it.
  std::chrono::milliseconds ring_period{1000};
  // "&Transfer file": offer a file to the peer (none: the command does nothing).
  std::function<void(const PeerAddress&)> send_file;
};

class CallWindow final : public QMainWindow {
  Q_OBJECT
 public:
  // The history's colour of received lines.
  static constexpr QRgb kReceivedColour = 0x000080;
  // Input box height and the room of the control row below it.
  static constexpr int kInputHeight = 60;
  static constexpr int kControlRow = 40;

  CallWindow(Telephone& telephone, WindowHandle call, const PeerAddress& peer, CallWindowOptions options);
  // Closes the ring dialog and ends the call (nothing is sent to the peer).
  ~CallWindow() override;

  WindowHandle call() const { return call_; }
  const PeerAddress& peer() const { return peer_; }

  // What the session reports (on the GUI thread).
  void call_state_changed();
  void call_ring();
  void chat_line_received(const std::u16string& text);
  void chat_line_delivered(uint64_t start, uint64_t end);
  void peer_typing();
  // A call opened without an identifier now belongs to `peer`.
  void bind(const PeerAddress& peer);

  // The user's actions, as the buttons and the input box run them.
  void send_input();
  void dial_or_hang_up();
  // The status line and the title: state, typing stars (one step), counters, name and presence.
  void refresh_status();

  QTextEdit* history() const { return history_; }
  QPlainTextEdit* input() const { return input_; }
  QPushButton* call_button() const { return call_button_; }
  QPushButton* mute_button() const { return mute_button_; }
  QSlider* volume_slider() const { return volume_; }
  QSlider* mic_slider() const { return mic_; }
  // The status line's fields: 0 the state, 1 the typing stars, 2 the counters.
  QString status_part(int part) const;
  RingDialog* ring_dialog() const { return ring_; }
  bool in_call_icon() const { return in_call_icon_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::shared_ptr<CallSession> session() const;
  void lay_out();
  // "<name> - <presence>": the contact's display name, else the name the peer table knows.
  void update_title();
  void set_call_icon(bool in_call);
  // Appends a line at the end of the history in `format`; returns its start and end positions.
  std::pair<uint64_t, uint64_t> append_line(const QString& line, bool own);
  void open_ring_dialog();
  void close_ring_dialog();

  Telephone& telephone_;
  const WindowHandle call_;
  PeerAddress peer_;
  CallWindowOptions options_;
  QTimer status_timer_;
  QWidget* area_;
  QTextEdit* history_;
  QPlainTextEdit* input_;
  QPushButton* send_;
  QPushButton* call_button_;
  QPushButton* mute_button_;
  QLabel* volume_label_;
  QLabel* mic_label_;
  QSlider* volume_;
  QSlider* mic_;
  QLabel* status_[3];
  QPointer<RingDialog> ring_;
  bool in_call_icon_ = false;
};

}  // namespace olm
