// "Collecting random data": key presses, mouse moves and a 100 ms timer stir the random pool (through
// EntropyCollector) and step the bar; at 800 steps the dialog ends by itself.
#pragma once

#include <QDialog>
#include <QTimer>

#include "identity/entropy_collector.h"

class QProgressBar;

namespace olm {

class EntropyDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit EntropyDialog(QWidget* parent);

  int progress() const { return collector_.progress(); }
  QProgressBar* bar() const { return bar_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void stepped();

  EntropyCollector collector_;
  QProgressBar* bar_;
  QTimer timer_;
};

}  // namespace olm
