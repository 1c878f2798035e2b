// The Audio page: microphone and speaker by name, the live microphone level, the test sound, and
// the default speaker volume and microphone level.
#pragma once

#include <QPointer>
#include <atomic>
#include <memory>
#include <thread>

#include "app/settings_sheet.h"

class QComboBox;
class QProgressBar;
class QSlider;
class QPushButton;

namespace olm {

// The meter's thread: reads the chosen microphone and shows its level on the bar about three times
// a second. A new device number makes it reopen; stop() ends it and waits.
class MicLevelThread {
 public:
  MicLevelThread(AudioBackend& backend, int device, QProgressBar* bar);
  ~MicLevelThread();  // stops
  void set_device(int device);
  void stop();

 private:
  void run(std::stop_token stop);

  AudioBackend& backend_;
  std::atomic<int> device_;
  std::atomic<bool> restart_{false};
  QPointer<QProgressBar> bar_;
  std::jthread thread_;
};

class AudioPage final : public SettingsPage {
  Q_OBJECT

 public:
  AudioPage(QWidget* parent, AudioBackend* audio);
  ~AudioPage() override;
  void fill(const Settings& s) override;
  void store(Settings& s) override;

  QComboBox* microphones() const { return mic_; }
  QComboBox* speakers() const { return speaker_; }
  QProgressBar* level_bar() const { return level_; }
  QSlider* volume_slider() const { return volume_; }
  QSlider* mic_slider() const { return mic_level_; }
  QPushButton* test_button() const { return test_; }

 private:
  void test_sound();

  AudioBackend* audio_;
  QComboBox* mic_;
  QComboBox* speaker_;
  QProgressBar* level_;
  QSlider* mic_level_;
  QSlider* volume_;
  QPushButton* test_;
  std::unique_ptr<MicLevelThread> meter_;
};

}  // namespace olm
