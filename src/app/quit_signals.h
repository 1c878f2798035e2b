// SIGTERM and SIGINT (the session ending, Ctrl+C in a terminal) end the program the way Exit does,
// through the event loop, so the shutdown sequence still saves everything.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace olm {

class QuitSignals final : public QObject {
  Q_OBJECT

 public:
  // `quit` runs on the GUI thread after a signal arrived.
  explicit QuitSignals(std::function<void()> quit, QObject* parent = nullptr);
  ~QuitSignals() override;

 private:
  std::function<void()> quit_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace olm
