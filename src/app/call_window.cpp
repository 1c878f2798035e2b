/*
 * Builds the conversation window with its widgets placed by hand on a central area. The user's
 * actions go to the call's session, fetched anew each time through session(), which gives null
 * once the telephone stops or the call is gone. The session's reports arrive as calls to the
 * public methods, which update the history, the call button, the ring dialog and the status line.
 * Each sent line keeps its range in the document so a later delivery report can reset its format,
 * and destroying the window tells the telephone the call is closed.
 */
#include "app/call_window.h"

#include <QDate>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTime>
#include <algorithm>

#include "app/call_icons.h"
#include "app/contact_actions.h"
#include "app/ring_dialog.h"
#include "app/texts.h"
#include "net/udp_node.h"
#include "runtime/telephone.h"
#include "store/stored_lists.h"
#include "voice/call_session.h"
#include "voice/call_status_text.h"

namespace olm {

namespace {

// Any status other than 1 or 2 reads as offline, including the 0 used for a peer without an
// identifier.
const char* presence_text(int status) {
  switch (status) {
    case 1:
      return "online";
    case 2:
      return "away";
    default:
      return "offline";
  }
}

// "<short date> <time without seconds>" in the user's formats.
QString time_stamp() {
  const QLocale locale = QLocale::system();
  return locale.toString(QDate::currentDate(), QLocale::ShortFormat) + ' ' +
         locale.toString(QTime::currentTime(), QLocale::ShortFormat);
}

QSlider* make_slider(QWidget* parent, const char* name, int value) {
  auto* s = new QSlider(Qt::Horizontal, parent);
  s->setObjectName(name);
  s->setRange(0, 100);
  // Clamps the stored value into the slider's range.
  s->setValue(std::clamp(value, 0, 100));
  return s;
}

}  // namespace

CallWindow::CallWindow(Telephone& telephone, WindowHandle call, const PeerAddress& peer, CallWindowOptions options)
    : telephone_(telephone), call_(call), peer_(peer), options_(std::move(options)) {
  setObjectName("call_window");
  // Closing deletes the window, and its destructor then reports the call closed.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Chat"));

  QMenu* menu = menuBar()->addMenu(QStringLiteral("&Menu"));
  QAction* transfer = menu->addAction(QStringLiteral("&Transfer file"));
  transfer->setObjectName("transfer_file");
  connect(transfer, &QAction::triggered, this, [this] {
    if (options_.send_file && !peer_.id.empty()) options_.send_file(peer_);
  });
  QAction* favourite = menu->addAction(QStringLiteral("&Add to favorite list"));
  favourite->setObjectName("add_favorite");
  connect(favourite, &QAction::triggered, this, [this] {
    if (telephone_.running() && !peer_.id.empty()) add_peer_to_contacts(telephone_, peer_);
  });

  area_ = new QWidget(this);
  setCentralWidget(area_);
  history_ = new QTextEdit(area_);
  history_->setObjectName("history");
  history_->setReadOnly(true);
  history_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  input_ = new QPlainTextEdit(area_);
  input_->setObjectName("input");
  input_->installEventFilter(this);
  send_ = new QPushButton(QStringLiteral("Send"), area_);
  send_->setObjectName("send");
  send_->hide();
  call_button_ = new QPushButton(area_);
  call_button_->setObjectName("call");
  call_button_->setIconSize(QSize(24, 24));
  mute_button_ = new QPushButton(area_);
  mute_button_->setObjectName("mute");
  mute_button_->setCheckable(true);
  mute_button_->setIcon(mute_button_icon());
  mute_button_->setIconSize(QSize(24, 24));
  volume_label_ = new QLabel(QStringLiteral("Vol."), area_);
  mic_label_ = new QLabel(QStringLiteral("Mic."), area_);
  // Read once: the sliders start at the stored levels and are not moved by later changes made
  // elsewhere.
  const Settings settings = telephone_.settings();
  volume_ = make_slider(area_, "volume", settings.volume);
  mic_ = make_slider(area_, "microphone", settings.mic_level);
  // The area's resize events drive lay_out(), because its children are placed by hand rather than
  // by a layout.
  area_->installEventFilter(this);

  // Three parts: the state up to 100 pixels, the typing stars up to 130, the counters to the edge.
  for (int i = 0; i < 3; ++i) status_[i] = new QLabel(this);
  status_[0]->setFixedWidth(96);
  status_[1]->setFixedWidth(30);
  status_[2]->setMinimumWidth(1);
  // The ignored width lets a long counters text be cut instead of widening the window; the tooltip
  // holds the full text.
  status_[2]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  statusBar()->setSizeGripEnabled(true);
  statusBar()->addWidget(status_[0]);
  statusBar()->addWidget(status_[1]);
  statusBar()->addWidget(status_[2], 1);

  connect(send_, &QPushButton::clicked, this, [this] { send_input(); });
  connect(call_button_, &QPushButton::clicked, this, [this] { dial_or_hang_up(); });
  // Without a session the button still toggles but mutes nothing.
  connect(mute_button_, &QPushButton::toggled, this, [this](bool on) {
    if (auto s = session()) s->set_mute(on);
  });
  // Every edit of the input box reports typing; send_input() blocks this signal when it clears the
  // box.
  connect(input_, &QPlainTextEdit::textChanged, this, [this] {
    if (auto s = session()) s->typing();
  });
  // Only the thumb moves the devices; keys and page clicks change nothing.
  connect(volume_, &QSlider::sliderMoved, this, [this](int p) {
    if (telephone_.running()) telephone_.set_volume(unsigned(p));
  });
  connect(mic_, &QSlider::sliderMoved, this, [this](int p) {
    if (telephone_.running()) telephone_.set_mic_level(unsigned(p));
  });

  set_call_icon(false);
  setMinimumSize(200, 300);
  resize(600, 420);
  refresh_status();
  // A zero period leaves the timer stopped, and the owner must call refresh_status() itself.
  if (options_.status_period.count() > 0) {
    status_timer_.setInterval(int(options_.status_period.count()));
    connect(&status_timer_, &QTimer::timeout, this, [this] { refresh_status(); });
    status_timer_.start();
  }
}

CallWindow::~CallWindow() {
  status_timer_.stop();
  // The ring dialog is closed before the call is reported closed, so its tone stops first.
  close_ring_dialog();
  if (telephone_.running()) telephone_.call_closed(call_);
}

std::shared_ptr<CallSession> CallWindow::session() const {
  // Null once the telephone stops or the call is gone, so every caller checks the result.
  return telephone_.running() ? telephone_.call(call_) : nullptr;
}

bool CallWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == area_ && event->type() == QEvent::Resize) {
    lay_out();
  } else if (watched == input_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Shift+Enter is not caught here and reaches the box as a new line.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
      send_input();  // Enter is the hidden Send button
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// Example: a 600 by 380 area with l = 30 gives a history 280 high, the input box from 284 to 340
// and the controls at y = 340. Each slider gets t = (600 - 60 - 72) / 2 = 234, so volume spans 102
// to 336, the mic label 336 to 366 and the mic slider 366 to 600. For a 100-pixel area the history
// stays at 16 and the input shrinks to 44.
void CallWindow::lay_out() {
  const int w = area_->width();
  const int h = area_->height();
  // The history keeps 16 pixels at least; below that the input box yields.
  int input = kInputHeight;
  int history = h - input - kControlRow;
  if (history < 16) {
    history = 16;
    input = std::max(0, h - history - kControlRow);
  }
  history_->setGeometry(0, 0, w, history);
  // The first 4 pixels of the input's share are a gap below the history.
  input_->setGeometry(0, history + 4, w, std::max(0, input - 4));
  const int y = history + input;
  call_button_->setGeometry(2, y + 6, 32, 32);
  mute_button_->setGeometry(36, y + 6, 32, 32);
  const int l = fontMetrics().horizontalAdvance(QStringLiteral("Mic.")) + 6;
  const int t = std::max(0, (w - 2 * l - 72) / 2);
  volume_label_->setGeometry(72, y + 14, l, 16);  // 4 pixels after the mute button
  volume_->setGeometry(l + 72, y + 10, t, 26);
  mic_label_->setGeometry(l + t + 72, y + 14, l, 16);
  mic_->setGeometry(2 * l + t + 72, y + 10, t, 26);
}

void CallWindow::set_call_icon(bool in_call) {
  in_call_icon_ = in_call;
  call_button_->setIcon(call_button_icon(in_call));
  call_button_->setToolTip(in_call ? QStringLiteral("Hang up") : QStringLiteral("Call"));
}

std::pair<uint64_t, uint64_t> CallWindow::append_line(const QString& line, bool own) {
  QTextCursor cursor(history_->document());
  cursor.movePosition(QTextCursor::End);
  // Positions are character positions in the history's document; this pair is what
  // chat_line_delivered() later receives back.
  const uint64_t start = uint64_t(cursor.position());
  QTextCharFormat format;
  if (own) {
    format.setFontItalic(true);
  } else {
    format.setFontWeight(QFont::Bold);
    format.setForeground(QColor::fromRgb(kReceivedColour));
  }
  cursor.insertText(line, format);  // plain text: nothing in it is read as markup
  const uint64_t end = uint64_t(cursor.position());
  history_->setTextCursor(cursor);
  // Scrolls to the bottom so the new line is in view.
  history_->verticalScrollBar()->setValue(history_->verticalScrollBar()->maximum());
  return {start, end};
}

void CallWindow::send_input() {
  const QString text = input_->toPlainText();
  if (text.isEmpty()) return;
  // The line is shown even when there is no session; it is only sent when there is one.
  const auto [start, end] = append_line(time_stamp() + QStringLiteral(" > ") + text + '\n', true);
  {
    const QSignalBlocker quiet(input_);  // clearing the box is no typing
    input_->clear();
  }
  // The session gets the line's document range along with the text, so it can return that range in
  // a delivery report.
  if (auto s = session()) s->send_line(u16_text(text), start, end);
  input_->setFocus();
}

void CallWindow::chat_line_received(const std::u16string& text) {
  append_line(time_stamp() + QStringLiteral(" < ") + qt_text(text) + '\n', false);
}

void CallWindow::chat_line_delivered(uint64_t start, uint64_t end) {
  // characterCount() includes the closing paragraph separator, so last is the highest valid
  // position. Empty, reversed or overlong ranges are ignored.
  const int last = history_->document()->characterCount() - 1;
  if (start >= end || end > uint64_t(last)) return;
  QTextCursor cursor(history_->document());
  cursor.setPosition(int(start));
  cursor.setPosition(int(end), QTextCursor::KeepAnchor);
  cursor.setCharFormat(QTextCharFormat());  // upright, not bold, the automatic colour
  QTextCursor at_end(history_->document());
  at_end.movePosition(QTextCursor::End);
  // Puts the view's cursor back at the end after the format change.
  history_->setTextCursor(at_end);
}

// Shows one star, which each refresh_status() then steps on.
void CallWindow::peer_typing() { status_[1]->setText(QStringLiteral("*")); }

void CallWindow::bind(const PeerAddress& peer) {
  peer_ = peer;
  update_title();
}

void CallWindow::dial_or_hang_up() {
  auto s = session();
  if (!s) return;
  // Any ring dialog is closed before the session acts, so its tone stops.
  close_ring_dialog();
  s->dial_or_hang_up();
  if (s->state() == CallState::dialing) open_ring_dialog();  // hidden: the dial tone
  call_state_changed();
}

void CallWindow::call_state_changed() {
  auto s = session();
  const CallState state = s ? s->state() : CallState::idle;
  // The ring dialog closes in voice and in idle. In dialing and in any other state it stays open,
  // with the red icon only while dialing.
  switch (state) {
    case CallState::in_voice:
      close_ring_dialog();
      set_call_icon(true);
      break;
    case CallState::dialing:
      set_call_icon(true);
      break;
    default:
      set_call_icon(false);
      if (state == CallState::idle) close_ring_dialog();
      break;
  }
  status_[0]->setText(QString::fromLatin1(call_state_name(state)));
}

void CallWindow::call_ring() {
  // A dialog already open is only told rung(); the first ring creates it and brings it to the
  // front.
  if (ring_) {
    ring_->rung();
    return;
  }
  open_ring_dialog();
  ring_->show();
  ring_->raise();
}

void CallWindow::open_ring_dialog() {
  close_ring_dialog();
  // Weak pointers keep the dialog from holding the session alive; once the session is gone the
  // state reads idle and answer and refuse do nothing.
  std::weak_ptr<CallSession> weak = session();
  RingActions actions;
  actions.state = [weak] {
    auto s = weak.lock();
    return s ? s->state() : CallState::idle;
  };
  // The state change they cause comes back through the session's report.
  actions.answer = [weak] {
    if (auto s = weak.lock()) s->answer();
  };
  actions.refuse = [weak] {
    if (auto s = weak.lock()) s->refuse();
  };
  const std::u16string name = telephone_.running() ? telephone_.node().name(peer_) : u"<unknown>";
  ring_ = new RingDialog(this, name, telephone_.audio_devices(), std::move(actions), options_.ring_period);
  // The dialog signals gone when it goes away by itself, so ring_ is cleared and keeps no stale
  // pointer.
  connect(ring_, &RingDialog::gone, this, [this] { ring_ = nullptr; });
}

void CallWindow::close_ring_dialog() {
  if (!ring_) return;
  RingDialog* ring = ring_;
  ring_ = nullptr;
  // Disconnected before deletion so its gone signal cannot reach this window, which may already be
  // in its destructor.
  ring->disconnect(this);
  delete ring;  // stops its tone first
}

void CallWindow::refresh_status() {
  auto s = session();
  status_[0]->setText(QString::fromLatin1(call_state_name(s ? s->state() : CallState::idle)));
  // The current stars are fed back through typing_indicator_after_tick, so each refresh moves them
  // one step.
  status_[1]->setText(qt_text(typing_indicator_after_tick(status_[1]->text().toStdString())));
  // Without a running telephone the counters and the title keep their last values.
  if (!telephone_.running()) return;
  const PeerCounters c = telephone_.node().counters(peer_);
  const QString counters =
      qt_text(peer_counters_text(c.control_received, c.secured_received, c.dropped, c.sent, long(c.lost_bytes)));
  status_[2]->setText(counters);
  status_[2]->setToolTip(counters);
  update_title();
}

void CallWindow::update_title() {
  if (!telephone_.running()) return;
  std::u16string name;
  if (!peer_.id.empty()) {
    const auto contact = telephone_.lists().find_contact(peer_.id);
    // A contact's name is cut to 448 characters; a missing or empty one falls back to the name
    // from the peer table.
    if (contact && contact->name && !contact->name->empty()) name = contact->name->substr(0, 448);
  }
  if (name.empty()) name = telephone_.node().name(peer_);
  const int presence = peer_.id.empty() ? 0 : telephone_.node().status(peer_.id);
  setWindowTitle(qt_text(call_window_title(qt_text(name).toStdString(), presence_text(presence))));
}

// Out-of-range parts give an empty string.
QString CallWindow::status_part(int part) const { return part >= 0 && part < 3 ? status_[part]->text() : QString(); }

}  // namespace olm
