/*
 * Builds the Audio settings page and runs its live microphone meter on a worker thread. fill()
 * lists the devices with "default" first, selects the stored names and starts a MicLevelThread on
 * the chosen microphone. Changing the microphone box points that thread at the new device, and
 * store() stops it before writing back the sliders and the shortened device names. The meter
 * thread posts each level to the bar through the GUI event queue, and the test button plays its
 * sound on a detached thread so the page never waits.
 */
#include "app/audio_page.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <cmath>

#include "voice/audio_backend.h"
#include "voice/built_in_sounds.h"
#include "voice/resource_sound.h"
#include "voice/sound_device.h"
#include "voice/sound_level.h"

namespace olm {
namespace {

// Bounds each wait for a filled capture buffer, so a stop or a device change is seen within this
// time even when no audio arrives.
constexpr auto kMeterWait = std::chrono::milliseconds(500);
// After each level shown, this many filled buffers are fed to the meter without touching the bar.
constexpr int kMeterSkip = 16;

QSlider* position_slider(QWidget* parent, const QString& name) {
  auto* s = new QSlider(Qt::Horizontal, parent);
  s->setRange(0, 100);
  s->setAccessibleName(name);
  s->setMinimumWidth(240);
  return s;
}

// Example: items "default", "Mic A", "Mic B" and stored "mic b": index 1 fails and index 2
// matches, so index 2 is chosen. Index 0 is tried last, because k reaches count and wraps to 0.
// Matching by prefix lets a name cut to 31 characters by stored_name() still find its full device
// name.
void fill_list(QComboBox* box, const std::vector<std::string>& names, const std::string& stored) {
  box->addItem(QStringLiteral("default"));
  for (const std::string& n : names) box->addItem(QString::fromStdString(n));
  // The first item whose text begins with the stored name (any case), searched from the second
  // item round to the first; "default" when there is none.
  const QString want = QString::fromStdString(stored);
  int found = 0;
  for (int k = 1; k <= box->count(); ++k) {
    const int i = k % box->count();
    if (box->itemText(i).startsWith(want, Qt::CaseInsensitive)) {
      found = i;
      break;
    }
  }
  box->setCurrentIndex(found);
}

// Keeps only the first 31 characters, which is why fill_list matches by prefix.
std::string stored_name(const QComboBox* box) { return box->currentText().left(31).toStdString(); }

}  // namespace

MicLevelThread::MicLevelThread(AudioBackend& backend, int device, QProgressBar* bar)
    : backend_(backend), device_(device), bar_(bar) {
  // Started in the constructor body, after the backend, device and bar members are set, so run()
  // sees them ready.
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

MicLevelThread::~MicLevelThread() { stop(); }

void MicLevelThread::set_device(int device) {
  // The device is stored before the restart flag, so the loop that sees the flag reopens with the
  // new number.
  device_.store(device);
  restart_.store(true);
}

void MicLevelThread::stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void MicLevelThread::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    // Each outer pass reopens capture with the current device number and a fresh meter, and clears
    // the restart flag only after opening.
    CaptureDevice device(backend_, device_.load());
    restart_.store(false);
    MicLevelMeter meter;
    int skip = 0;
    while (!stop.stop_requested() && !restart_.load()) {
      device.wait_handle().wait_for(kMeterWait);
      const int16_t* samples = device.next_filled();
      // A timeout without a filled buffer loops back to check for a stop or a restart.
      if (!samples) continue;
      meter.feed(samples, kBufferFrames);
      if (skip > 0) {
        --skip;
        continue;
      }
      const int level = int(meter.level());
      QPointer<QProgressBar> bar = bar_;
      // The update is queued to the bar's thread. The QPointer is checked again inside because the
      // bar may be deleted before the queued call runs.
      if (bar) QMetaObject::invokeMethod(bar, [bar, level] { if (bar) bar->setValue(level); }, Qt::QueuedConnection);
      skip = kMeterSkip;
    }
  }
}

AudioPage::AudioPage(QWidget* parent, AudioBackend* audio)
    : SettingsPage(parent),
      audio_(audio),
      mic_(new QComboBox(this)),
      speaker_(new QComboBox(this)),
      level_(new QProgressBar(this)),
      mic_level_(position_slider(this, tr("Microphone"))),
      volume_(position_slider(this, tr("Volume"))),
      test_(new QPushButton(tr("Test"), this)) {
  level_->setRange(0, 100);
  level_->setValue(0);
  level_->setTextVisible(false);
  mic_->setMinimumWidth(280);
  speaker_->setMinimumWidth(280);
  auto* form = new QFormLayout(this);
  form->addRow(tr("Microphone:"), mic_);
  form->addRow(QString(), level_);
  form->addRow(tr("Microphone"), mic_level_);
  auto* speaker_row = new QHBoxLayout;
  speaker_row->addWidget(speaker_, 1);
  speaker_row->addWidget(test_);
  form->addRow(tr("Speaker:"), speaker_row);
  form->addRow(tr("Volume"), volume_);
  connect(test_, &QPushButton::clicked, this, &AudioPage::test_sound);
  connect(mic_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Index 0 is "default" and passes -1; later items pass their position in the backend's list.
    if (meter_) meter_->set_device(index - 1);
  });
}

// Stops and joins the meter thread first, so it posts nothing more to the level bar.
AudioPage::~AudioPage() { meter_.reset(); }

void AudioPage::fill(const Settings& s) {
  // Clamped to the sliders' 0..100 range.
  volume_->setValue(std::clamp(s.volume, 0, 100));
  mic_level_->setValue(std::clamp(s.mic_level, 0, 100));
  // Keeps the box's signals quiet while it is refilled, so an earlier meter is not pointed at each
  // inserted item.
  const QSignalBlocker block(mic_);
  fill_list(mic_, audio_ ? audio_->capture_devices() : std::vector<std::string>{}, s.microphone);
  fill_list(speaker_, audio_ ? audio_->playback_devices() : std::vector<std::string>{}, s.speaker);
  // The assignment destroys any earlier meter, which stops and joins its thread.
  if (audio_) meter_ = std::make_unique<MicLevelThread>(*audio_, mic_->currentIndex() - 1, level_);
}

void AudioPage::store(Settings& s) {
  // The meter runs only from fill() until store().
  meter_.reset();
  s.volume = volume_->value();
  s.mic_level = mic_level_->value();
  s.microphone = stored_name(mic_);
  s.speaker = stored_name(speaker_);
}

void AudioPage::test_sound() {
  if (!audio_) return;
  AudioBackend* backend = audio_;
  const int device = speaker_->currentIndex() - 1;
  // Read here on the GUI thread so the detached thread touches no widget; the backend must outlive
  // the sound.
  const unsigned volume = unsigned(volume_->value());
  // Plays once on its own; the page does not wait for it.
  std::thread([backend, device, volume] { ResourceSound::play_once(*backend, "waveTest", device, volume); }).detach();
}

}  // namespace olm
