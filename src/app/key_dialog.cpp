/*
 * Builds and runs the two "Password" dialogs, for generating a key file and for changing the
 * loaded key's password. The constructor adds the old-password row only in change mode and the
 * file row only in generate mode. OK hands the entered values to key_passwords_agree, then to
 * generate_key_file or the telephone's change_password. Password text is cleared on every exit
 * path. Byte copies are overwritten with random bytes before they are released.
 */
#include "app/key_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/entropy_dialog.h"
#include "app/texts.h"
#include "base/utf16_text.h"
#include "crypto/random_pool.h"
#include "identity/key_generation.h"
#include "runtime/telephone.h"

namespace olm {

namespace {

QLineEdit* secret_field(QWidget* parent, const char* name) {
  auto* f = new QLineEdit(parent);
  f->setObjectName(name);
  f->setEchoMode(QLineEdit::Password);
  // Every secret field gets the same length limit.
  f->setMaxLength(128);
  return f;
}

void wipe(std::string& s) {
  // Random bytes replace the secret in place before clear(), so its freed storage does not keep
  // the plaintext.
  if (!s.empty()) fast_random_bytes(reinterpret_cast<uint8_t*>(s.data()), s.size());
  s.clear();
}

}  // namespace

KeyDialog::KeyDialog(QWidget* parent, Mode mode, const std::u16string& user_info,
                     const std::filesystem::path& key_file, Telephone* telephone)
    : QDialog(parent), mode_(mode), telephone_(telephone) {
  setWindowTitle(tr("Password"));
  setModal(true);
  auto* form = new QFormLayout;
  if (mode == Mode::change) {
    old_password_ = secret_field(this, "old_password");
    form->addRow(tr("Old Password:"), old_password_);
  }
  password_ = secret_field(this, "password");
  form->addRow(tr("Password:"), password_);
  confirmation_ = secret_field(this, "confirmation");
  confirmation_label_ = new QLabel(tr("Confirmation:"), this);
  form->addRow(confirmation_label_, confirmation_);
  show_ = new QCheckBox(tr("Show symbols"), this);
  show_->setObjectName("show_symbols");
  form->addRow(QString(), show_);
  user_info_ = new QLineEdit(qt_text(user_info), this);
  user_info_->setObjectName("user_info");
  user_info_->setMaxLength(446);
  form->addRow(tr("User Info:"), user_info_);
  if (mode == Mode::generate) {
    file_ = new QLineEdit(QString::fromStdString(key_file.string()), this);
    file_->setObjectName("file_name");
    file_->setMaxLength(259);
    auto* browse = new QPushButton(tr("..."), this);
    browse->setFixedWidth(browse->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 16);
    connect(browse, &QPushButton::clicked, this, &KeyDialog::browse);
    auto* row = new QHBoxLayout;
    row->addWidget(file_);
    row->addWidget(browse);
    form->addRow(tr("File Name:"), row);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_button_ = buttons->button(QDialogButtonBox::Ok);
  // The button is re-enabled by the textChanged handler below once the password field has any
  // text.
  ok_button_->setEnabled(false);  // nothing to do without a password
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  setMinimumWidth(mode == Mode::generate ? 560 : 420);

  connect(password_, &QLineEdit::textChanged, this, [this](const QString& t) { ok_button_->setEnabled(!t.isEmpty()); });
  connect(show_, &QCheckBox::toggled, this, [this](bool on) {
    password_->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
    // While symbols are shown, the confirmation row is hidden.
    confirmation_->setVisible(!on);
    confirmation_label_->setVisible(!on);
  });
  connect(buttons, &QDialogButtonBox::accepted, this, &KeyDialog::ok);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

KeyDialog::~KeyDialog() { wipe_fields(); }

std::filesystem::path KeyDialog::key_file() const {
  return file_ ? std::filesystem::path(file_->text().toStdString()) : std::filesystem::path();
}

void KeyDialog::wipe_fields() {
  // The old-password field exists only in change mode, so it is null-checked.
  if (old_password_) old_password_->clear();
  password_->clear();
  confirmation_->clear();
}

void KeyDialog::browse() {
  const QString chosen = QFileDialog::getOpenFileName(this, tr("Key file"), file_->text(),
                                                      tr("OLM files (*.olm);;*.* (*)"));
  // The chosen path is cut to the file field's own length limit.
  if (!chosen.isEmpty() && QFileInfo::exists(chosen)) file_->setText(chosen.left(259));
}

void KeyDialog::ok() {
  KeyDialogInput input;
  input.password = password_bytes(password_->text());
  input.confirmation = password_bytes(confirmation_->text());
  // The show-symbols state goes into the input along with both passwords, for the agreement check.
  input.show_symbols = show_->isChecked();
  input.user_info = u16_text(user_info_->text());
  bool finished = false;
  if (!key_passwords_agree(input)) {
    // When the passwords disagree, both fields are emptied and the dialog stays open, since
    // finished stays false.
    password_->clear();
    confirmation_->clear();
  } else if (mode_ == Mode::generate) {
    input.key_file = key_file();
    EntropyDialog entropy(this);
    // The entropy dialog runs modally and must close before the key file is generated.
    entropy.exec();
    finished = generate_key_file(input);
  } else if (telephone_) {
    std::string old_password = password_bytes(old_password_->text());
    finished = telephone_->change_password(old_password, input.password, input.confirmation, input.show_symbols,
                                           input.user_info);
    wipe(old_password);
  }
  // Both byte copies are wiped on every path, whether generation or the change succeeded, failed
  // or never ran.
  wipe(input.password);
  wipe(input.confirmation);
  if (finished) accept();
}

void KeyDialog::done(int result) {
  // Accept and reject both end here, so the fields are cleared however the dialog closes.
  wipe_fields();
  QDialog::done(result);
}

bool run_generate_key_dialog(QWidget* parent, const std::u16string& user_info, const std::filesystem::path& key_file) {
  KeyDialog dialog(parent, KeyDialog::Mode::generate, user_info, key_file);
  // Anything other than Accepted counts as a cancel, including the close box.
  if (dialog.exec() == QDialog::Accepted) return true;
  key_generation_cancelled();
  return false;
}

bool run_change_password_dialog(QWidget* parent, Telephone& telephone) {
  KeyDialog dialog(parent, KeyDialog::Mode::change, utf8_to_utf16(user_info_text(telephone.own_key().record)),
                   telephone.settings().key_file, &telephone);
  if (dialog.exec() == QDialog::Accepted) return true;
  password_change_cancelled();
  return false;
}

}  // namespace olm
