/*
 * A modal dialog that feeds key presses, mouse moves and timed cursor samples into its collector,
 * shows the progress, and accepts itself once the collector is done. Mouse and keyboard are
 * grabbed while the dialog is shown and released when it hides. Losing focus pulls it back to the
 * front.
 */
#include "app/entropy_dialog.h"

#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QVBoxLayout>

namespace olm {

EntropyDialog::EntropyDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Collecting random data"));
  setModal(true);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  auto* label = new QLabel(tr("Collecting Random Data: press any keys, move mouse"), this);
  label->setMouseTracking(true);
  bar_ = new QProgressBar(this);
  bar_->setObjectName("entropy_progress");
  bar_->setRange(0, EntropyCollector::kSteps);
  bar_->setValue(0);
  bar_->setMouseTracking(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(bar_);
  setMinimumWidth(380);

  timer_.setInterval(EntropyCollector::kTimerMilliseconds);
  // Each tick samples the global cursor position, so the collector gets samples even without input
  // events.
  connect(&timer_, &QTimer::timeout, this, [this] {
    const QPoint p = QCursor::pos();
    collector_.on_timer(ScreenPoint{p.x(), p.y()});
    stepped();
  });
}

void EntropyDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  grabMouse();
  grabKeyboard();
  setFocus();
  timer_.start();
}

void EntropyDialog::hideEvent(QHideEvent* e) {
  timer_.stop();
  releaseKeyboard();
  releaseMouse();
  QDialog::hideEvent(e);
}

void EntropyDialog::keyPressEvent(QKeyEvent* e) {
  // Every key counts, Escape included: the dialog ends only when the bar is full or it is closed.
  collector_.on_key(uint32_t(e->key()), e->nativeScanCode() | (uint32_t(e->modifiers()) & 0xFFFF0000u));
  stepped();
}

void EntropyDialog::mouseMoveEvent(QMouseEvent* e) {
  const QPoint local = e->position().toPoint();
  const QPoint screen = e->globalPosition().toPoint();
  // The window-relative position is packed with y in the high 16 bits and x in the low 16, each
  // cut to 16 bits.
  collector_.on_mouse_move(uint32_t(e->buttons()), (uint32_t(uint16_t(local.y())) << 16) | uint16_t(local.x()),
                           ScreenPoint{screen.x(), screen.y()});
  stepped();
}

void EntropyDialog::focusOutEvent(QFocusEvent* e) {
  QDialog::focusOutEvent(e);
  if (isVisible()) {
    raise();
    activateWindow();
    setFocus();
  }
}

void EntropyDialog::stepped() {
  bar_->setValue(collector_.progress());
  // The bar follows every step, and the dialog accepts itself once the collector reports done,
  // provided it is still shown.
  if (collector_.done() && isVisible()) accept();
}

}  // namespace olm
