// "Settings": five pages (File, Network, Privacy, User, Audio) over a working copy of the settings.
// A page fills its fields when it is first shown and writes them back when the sheet closes with
// OK; pages never shown leave their settings as they were. Cancel discards the copy.
#pragma once

#include <QDialog>
#include <array>
#include <functional>

#include "store/settings.h"

class QTabWidget;

namespace olm {

class AudioBackend;
class AudioPage;

class SettingsPage : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  virtual void fill(const Settings& s) = 0;
  virtual void store(Settings& s) = 0;
};

class SettingsSheet final : public QDialog {
  Q_OBJECT

 public:
  // `audio` lists the sound devices of the Audio page (none: only "default").
  SettingsSheet(QWidget* parent, const Settings& working, AudioBackend* audio);
  ~SettingsSheet() override;

  // The working copy with every shown page written back (after OK).
  const Settings& working() const { return working_; }
  QTabWidget* tabs() const { return tabs_; }
  SettingsPage* page(int index) const { return pages_[size_t(index)]; }
  AudioPage* audio_page() const;

  void accept() override;
  void reject() override;

 private:
  void page_shown(int index);
  void close_pages();

  Settings working_;
  QTabWidget* tabs_;
  std::array<SettingsPage*, 5> pages_{};
  std::array<bool, 5> shown_{};
  bool closed_ = false;
};

// Opens the sheet on the telephone's settings; OK applies the edited record in the runtime's order
// (UPnP, key file, log, node cache, the record itself, audio, autostart, sleep, firewall).
void open_settings_sheet(QWidget* parent, class Telephone& telephone, AudioBackend* audio);

}  // namespace olm
