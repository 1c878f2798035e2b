/*
 * An incoming call prompt that plays a ring tone and polls the call state on a timer until the
 * user answers or refuses, or until the prompt ends itself. Every way out goes through finish,
 * which stops the timer and the tone, emits gone and schedules deletion.
 */
#include "app/ring_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/texts.h"

namespace olm {

RingDialog::RingDialog(QWidget* parent, const std::u16string& peer_name, const AudioDevices& devices,
                       RingActions actions, std::chrono::milliseconds tick_period)
    : QDialog(parent), actions_(std::move(actions)) {
  setObjectName("ring_dialog");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Income Call"));
  label_ = new QLabel(qt_text(peer_name) + QStringLiteral(" is calling\nAnswer call?"), this);
  label_->setAlignment(Qt::AlignCenter);
  label_->setObjectName("text");
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName("ok");
  ok_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName("cancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label_, 1);
  layout->addLayout(buttons);
  setMinimumWidth(260);

  connect(ok_, &QPushButton::clicked, this, [this] {
    if (actions_.answer) actions_.answer();
    finish();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (actions_.refuse) actions_.refuse();
    finish();
  });

  // The tone is chosen once, from the state at opening, and later ticks do not change it. Without
  // a state callback it is the tone for idle.
  const CallState now = actions_.state ? actions_.state() : CallState::idle;
  tone_name_ = RingTone::tone_for(now);
  if (devices.backend) tone_.start(*devices.backend, tone_name_, devices.playback);
  // A zero or negative period leaves the timer off, and the dialog then ends only by a button or
  // by closing.
  if (tick_period.count() > 0) {
    timer_.setInterval(int(tick_period.count()));
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start();
  }
}

RingDialog::~RingDialog() {
  timer_.stop();
  tone_.stop();
}

void RingDialog::tick() {
  const CallState state = actions_.state ? actions_.state() : CallState::idle;
  if (!prompt_.tick(state)) finish();
}

QString RingDialog::text() const { return label_->text(); }

// Escape and the close button end the dialog without calling refuse.
void RingDialog::reject() { finish(); }

// done_ turns repeat calls into nothing, since a click, a tick and a close can all arrive.
// deleteLater defers the deletion until control leaves the slot that called finish.
void RingDialog::finish() {
  if (done_) return;
  done_ = true;
  timer_.stop();
  tone_.stop();
  hide();
  Q_EMIT gone();
  deleteLater();
}

}  // namespace olm
