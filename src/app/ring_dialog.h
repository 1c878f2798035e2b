// The question of an incoming call, "Income Call": the peer's name, OK answers, Cancel refuses,
// and the ring tone plays while it is open. Hidden, it plays the dial tone while the user calls
// out. It closes itself by the ring rule (kept while DIALING, closed once IN VOICE, else on the 11th
// second after the last ring); the close box closes it without answering or refusing.
#pragma once

#include <QDialog>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>

#include "voice/audio_thread.h"
#include "voice/call_state.h"
#include "voice/ring_tone.h"

class QLabel;
class QPushButton;

namespace olm {

struct RingActions {
  std::function<CallState()> state;  // the call's state now
  std::function<void()> answer;
  std::function<void()> refuse;
};

class RingDialog final : public QDialog {
  Q_OBJECT
 public:
  // The tone is chosen by the call's state now: the dial tone while DIALING, else the ring tone;
  // it plays on devices.playback when there is a backend. `tick_period` zero: the owner calls tick().
  RingDialog(QWidget* parent, const std::u16string& peer_name, const AudioDevices& devices, RingActions actions,
             std::chrono::milliseconds tick_period = std::chrono::seconds(1));
  ~RingDialog() override;

  // The peer rang again: the 11 seconds start anew.
  void rung() { prompt_.rung(); }
  // One second of the ring rule; closes the dialog when its time is up.
  void tick();

  const std::string& tone() const { return tone_name_; }
  bool tone_playing() const { return tone_.playing(); }
  QString text() const;
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_button() const { return cancel_; }

  // The close box and Escape: closed without an answer.
  void reject() override;

 Q_SIGNALS:
  // The dialog has stopped its tone and is about to be deleted (the call window forgets it).
  void gone();

 private:
  void finish();

  RingActions actions_;
  RingPrompt prompt_;
  RingTone tone_;
  std::string tone_name_;
  QTimer timer_;
  QLabel* label_;
  QPushButton* ok_;
  QPushButton* cancel_;
  bool done_ = false;
};

}  // namespace olm
