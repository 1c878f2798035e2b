/*
 * Builds a tabbed settings dialog over a private copy of a Settings record. Each page copies
 * record fields into its widgets with fill() and copies them back with store(). The sheet fills a
 * page only the first time its tab becomes current, and on OK stores only the pages that were
 * filled into working_. The closed_ flag makes that write-back, or the Audio page's one-time store
 * into a scratch copy on Cancel or destruction, happen once. open_settings_sheet shows a
 * self-deleting sheet and hands the edited copy to the telephone when OK is pressed.
 */
#include "app/settings_sheet.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/audio_page.h"
#include "runtime/telephone.h"

namespace olm {
namespace {

// Caps the length of every path field, both for typed text and for a path picked in the browse
// dialog.
constexpr int kMaxPath = 259;

// Paths go to and from the fields through std::string and UTF-8 QString conversion; an empty field
// stores an empty path.
QString path_text(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }
std::filesystem::path text_path(const QLineEdit* e) { return std::filesystem::path(e->text().toStdString()); }

// A number field for unsigned decimal integers.
QSpinBox* number_field(QWidget* parent, int max) {
  // Values outside 0..max are clamped by QSpinBox::setValue, so fill() cannot show an out-of-range
  // number. Without arrow buttons, values are typed only.
  auto* box = new QSpinBox(parent);
  box->setRange(0, max);
  box->setButtonSymbols(QAbstractSpinBox::NoButtons);
  box->setMinimumWidth(90);
  return box;
}

class FilePage final : public SettingsPage {
 public:
  explicit FilePage(QWidget* parent) : SettingsPage(parent) {
    auto* form = new QFormLayout(this);
    // Only the downloads folder row passes true and gets a directory chooser; every other row
    // picks a file.
    key_ = file_row(form, tr("Key file:"), false);
    users_ = file_row(form, tr("Network file:"), false);
    likes_ = file_row(form, tr("Contacts file:"), false);
    seed_ = file_row(form, tr("Seed file:"), false);
    log_ = file_row(form, tr("Log file:"), false);
    enable_log_ = new QCheckBox(tr("Log to File"), this);
    // The empty label puts the checkbox in the field column, under the edits.
    form->addRow(QString(), enable_log_);
    folder_ = file_row(form, tr("Downloads path:"), true);
    downloads_ = file_row(form, tr("Downloads file:"), false);
    auto_receive_ = new QCheckBox(tr("Receive files automatically"), this);
    form->addRow(QString(), auto_receive_);
  }
  // A stored flag counts as on for any nonzero value.
  void fill(const Settings& s) override {
    key_->setText(path_text(s.key_file));
    users_->setText(path_text(s.node_cache_file));
    likes_->setText(path_text(s.contacts_file));
    seed_->setText(path_text(s.seed_file));
    log_->setText(path_text(s.log_file));
    enable_log_->setChecked(s.logging_enabled != 0);
    folder_->setText(path_text(s.download_folder));
    downloads_->setText(path_text(s.downloads_file));
    auto_receive_->setChecked(s.receive_automatically != 0);
  }
  // Flags are written back as exactly 1 or 0, so a stored 2 becomes 1 once this page is shown and
  // OK is pressed.
  void store(Settings& s) override {
    s.key_file = text_path(key_);
    s.node_cache_file = text_path(users_);
    s.contacts_file = text_path(likes_);
    s.seed_file = text_path(seed_);
    s.log_file = text_path(log_);
    s.logging_enabled = enable_log_->isChecked() ? 1 : 0;
    s.download_folder = text_path(folder_);
    s.downloads_file = text_path(downloads_);
    s.receive_automatically = auto_receive_->isChecked() ? 1 : 0;
  }

 private:
  QLineEdit* file_row(QFormLayout* form, const QString& label, bool folder) {
    auto* edit = new QLineEdit(this);
    edit->setMaxLength(kMaxPath);
    edit->setMinimumWidth(360);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setFixedWidth(32);
    auto* row = new QHBoxLayout;
    row->addWidget(edit, 1);
    row->addWidget(browse);
    form->addRow(label, row);
    // The browse dialog opens at the field's current text. A cancelled dialog returns an empty
    // string, which leaves the field unchanged.
    connect(browse, &QPushButton::clicked, this, [this, edit, folder] {
      QString chosen;
      if (folder) {
        chosen = QFileDialog::getExistingDirectory(this, tr("Select default folder for file transfer"), edit->text());
      } else {
        // The .olm filter is listed first, so it is the one selected when the dialog opens.
        chosen = QFileDialog::getOpenFileName(this, QString(), edit->text(), tr("OLM files (*.olm);;*.* (*)"));
      }
      // The chosen path is cut to kMaxPath characters to keep the same limit as typed text.
      if (!chosen.isEmpty()) edit->setText(chosen.left(kMaxPath));
    });
    return edit;
  }

  QLineEdit *key_, *users_, *likes_, *seed_, *log_, *folder_, *downloads_;
  QCheckBox *enable_log_, *auto_receive_;
};

class NetworkPage final : public SettingsPage {
 public:
  explicit NetworkPage(QWidget* parent) : SettingsPage(parent) {
    auto* form = new QFormLayout(this);
    // Both port fields are limited to 0..65535, the range of the uint16_t they are stored into.
    local_ = number_field(this, 65535);
    remote_ = number_field(this, 65535);
    upnp_ = new QCheckBox(tr("Enable UPnP"), this);
    form->addRow(tr("Local Port:"), local_);
    form->addRow(tr("Remote Port:"), remote_);
    form->addRow(QString(), upnp_);
    auto* note = new QLabel(tr("A new local port is used from the next start."), this);
    note->setWordWrap(true);
    form->addRow(QString(), note);
  }
  void fill(const Settings& s) override {
    local_->setValue(s.local_port);
    remote_->setValue(s.remote_port);
    upnp_->setChecked(s.upnp_enabled != 0);
  }
  void store(Settings& s) override {
    // The cast cannot wrap, because the spin box range matches uint16_t.
    s.local_port = uint16_t(local_->value());
    s.remote_port = uint16_t(remote_->value());
    s.upnp_enabled = upnp_->isChecked() ? 1 : 0;
  }

 private:
  QSpinBox *local_, *remote_;
  QCheckBox* upnp_;
};

class PrivacyPage final : public SettingsPage {
 public:
  explicit PrivacyPage(QWidget* parent) : SettingsPage(parent) {
    auto* layout = new QVBoxLayout(this);
    anyone_ = new QCheckBox(tr("Allow text and voice from anyone"), this);
    requests_ = new QCheckBox(tr("Show communication requests"), this);
    files_ = new QCheckBox(tr("Accept file transfer from anyone"), this);
    layout->addWidget(anyone_);
    layout->addWidget(requests_);
    layout->addWidget(files_);
    layout->addStretch(1);
  }
  void fill(const Settings& s) override {
    anyone_->setChecked(s.allow_anyone != 0);
    requests_->setChecked(s.allow_connection_requests != 0);
    files_->setChecked(s.accept_files_from_anyone != 0);
  }
  void store(Settings& s) override {
    s.allow_anyone = anyone_->isChecked() ? 1 : 0;
    s.allow_connection_requests = requests_->isChecked() ? 1 : 0;
    s.accept_files_from_anyone = files_->isChecked() ? 1 : 0;
  }

 private:
  QCheckBox *anyone_, *requests_, *files_;
};

class UserPage final : public SettingsPage {
 public:
  explicit UserPage(QWidget* parent) : SettingsPage(parent) {
    auto* form = new QFormLayout(this);
    // The upper bound of 1,000,000 minutes applies to both the away delay and the password memory.
    away_ = number_field(this, 1'000'000);
    minutes_ = number_field(this, 1'000'000);
    forever_ = new QCheckBox(tr("Remember password forever"), this);
    autostart_ = new QCheckBox(tr("Start OLM when Windows starts"), this);
    sleep_ = new QCheckBox(tr("Prevent Windows from sleeping"), this);
    firewall_ = new QCheckBox(tr("Open ports in Windows Firewal"), this);
    form->addRow(tr("Switch to away automatically after (min)"), away_);
    form->addRow(tr("Remember password for (min):"), minutes_);
    form->addRow(QString(), forever_);
    form->addRow(QString(), autostart_);
    form->addRow(QString(), sleep_);
    form->addRow(QString(), firewall_);
    // Remembering forever makes the minutes field meaningless, so it is greyed out while the box
    // is checked.
    connect(forever_, &QCheckBox::toggled, minutes_, [this](bool on) { minutes_->setEnabled(!on); });
  }
  void fill(const Settings& s) override {
    // A negative stored value is shown as 0. For example, away_timeout −1 shows 0, and pressing OK
    // then writes 0 back.
    away_->setValue(std::max(0, s.away_timeout));
    minutes_->setValue(std::max(0, s.remember_minutes));
    forever_->setChecked(s.remember_password != 0);
    // The enabled state is set directly, because setChecked emits toggled only when the state
    // changes, for example not when the box is already unchecked.
    minutes_->setEnabled(s.remember_password == 0);
    autostart_->setChecked(s.autostart != 0);
    sleep_->setChecked(s.prevent_sleep != 0);
    firewall_->setChecked(s.open_firewall != 0);
  }
  void store(Settings& s) override {
    // The minutes value is stored even while the field is disabled, so the last number is kept for
    // when "forever" is unchecked.
    s.away_timeout = away_->value();
    s.remember_minutes = minutes_->value();
    s.remember_password = forever_->isChecked() ? 1 : 0;
    s.autostart = autostart_->isChecked() ? 1 : 0;
    s.prevent_sleep = sleep_->isChecked() ? 1 : 0;
    s.open_firewall = firewall_->isChecked() ? 1 : 0;
  }

 private:
  QSpinBox *away_, *minutes_;
  QCheckBox *forever_, *autostart_, *sleep_, *firewall_;
};

}  // namespace

// The pages are parented to the tab widget, which owns and deletes them. Their order in pages_
// must match titles and the fixed index 4 used for the Audio page.
SettingsSheet::SettingsSheet(QWidget* parent, const Settings& working, AudioBackend* audio)
    : QDialog(parent), working_(working), tabs_(new QTabWidget(this)) {
  setObjectName("settings_sheet");
  setWindowTitle(tr("Settings"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  pages_ = {new FilePage(tabs_), new NetworkPage(tabs_), new PrivacyPage(tabs_), new UserPage(tabs_),
            new AudioPage(tabs_, audio)};
  const char* titles[] = {"File", "Network", "Privacy", "User", "Audio"};
  for (size_t i = 0; i < pages_.size(); ++i) tabs_->addTab(pages_[i], tr(titles[i]));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &SettingsSheet::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &SettingsSheet::reject);
  // The connection is made after the tabs are added, and setCurrentIndex(0) on an already current
  // tab emits nothing. That is why the first page is filled by the explicit page_shown(0).
  connect(tabs_, &QTabWidget::currentChanged, this, &SettingsSheet::page_shown);
  tabs_->setCurrentIndex(0);
  page_shown(0);
}

// Covers a sheet destroyed without reject(). After accept() or reject(), closed_ is already set
// and this does nothing.
SettingsSheet::~SettingsSheet() { close_pages(); }

// The cast relies on slot 4 being the AudioPage created in the constructor.
AudioPage* SettingsSheet::audio_page() const { return static_cast<AudioPage*>(pages_[4]); }

void SettingsSheet::page_shown(int index) {
  // Index −1, sent when no tab is current, is ignored. Because a page is filled only once, edits
  // made on a tab survive switching away and back.
  if (index < 0 || index >= int(pages_.size()) || shown_[size_t(index)]) return;
  shown_[size_t(index)] = true;
  pages_[size_t(index)]->fill(working_);
}

void SettingsSheet::close_pages() {
  // Makes this a one-time step, shared by reject() and the destructor.
  if (closed_) return;
  closed_ = true;
  // The audio page's meter thread ends here whether the sheet was confirmed or not.
  if (shown_[4]) {
    // The store writes into a throwaway copy, so working_ stays as the constructor copied it and
    // Cancel discards every edit.
    Settings scratch = working_;
    audio_page()->store(scratch);
  }
}

void SettingsSheet::accept() {
  // Only pages that were filled are stored. For example, if only the Network tab was opened, only
  // the ports and the UPnP flag are taken from widgets, and every other field keeps its original
  // value.
  if (!closed_) {
    for (size_t i = 0; i < pages_.size(); ++i)
      if (shown_[i]) pages_[i]->store(working_);
    // Setting closed_ here stops the destructor's close_pages() from storing the Audio page a
    // second time.
    closed_ = true;
  }
  QDialog::accept();
}

void SettingsSheet::reject() {
  close_pages();
  QDialog::reject();
}

// open() returns at once, so the accepted handler runs later. The telephone must outlive the
// sheet, because the handler holds a reference to it.
void open_settings_sheet(QWidget* parent, Telephone& telephone, AudioBackend* audio) {
  auto* sheet = new SettingsSheet(parent, telephone.settings(), audio);
  // The sheet deletes itself after closing with either button.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  // Using the sheet as context means the connection ends when the sheet is deleted.
  QObject::connect(sheet, &QDialog::accepted, sheet, [sheet, &telephone] {
    // When the telephone is not running, the accepted edits are dropped with the sheet.
    if (telephone.running()) telephone.apply_settings(sheet->working());
  });
  sheet->open();
}

}  // namespace olm
