/*
 * A modal password prompt whose field the caller empties with take_password after exec returns;
 * the destructor clears the field as well, so typed text does not stay in the widget. "Show
 * symbols" only flips the echo mode, and remember() reads the box that the constructor preset.
 */
#include "app/password_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "app/texts.h"
#include "crypto/random_pool.h"

namespace olm {

PasswordDialog::PasswordDialog(QWidget* parent, bool remember, bool keyring_answers) : QDialog(parent) {
  setWindowTitle(tr("Enter Password"));
  setModal(true);
  password_ = new QLineEdit(this);
  password_->setObjectName("password");
  password_->setEchoMode(QLineEdit::Password);
  password_->setMaxLength(128);
  show_ = new QCheckBox(tr("Show symbols"), this);
  show_->setObjectName("show_symbols");
  remember_ = new QCheckBox(keyring_answers ? tr("Remember")
                                            : tr("Remember (no keyring answers: kept only until the program closes)"),
                            this);
  remember_->setObjectName("remember");
  remember_->setChecked(remember);
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

  auto* form = new QFormLayout;
  form->addRow(tr("Password:"), password_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(show_);
  layout->addWidget(remember_);
  layout->addWidget(buttons_);
  setMinimumWidth(320);

  connect(show_, &QCheckBox::toggled, this,
          [this](bool on) { password_->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

PasswordDialog::~PasswordDialog() { password_->clear(); }

bool PasswordDialog::remember() const { return remember_->isChecked(); }

// Copies at most capacity bytes, so a longer password is cut without notice: with capacity 64 and
// 80 bytes typed, 64 are copied and 64 is returned. The local copy is overwritten with random
// bytes before it is freed, and the field is emptied, so a second call returns 0.
size_t PasswordDialog::take_password(uint8_t* out, size_t capacity) {
  std::string bytes = password_bytes(password_->text());
  password_->clear();
  const size_t n = std::min(capacity, bytes.size());
  std::memcpy(out, bytes.data(), n);
  if (!bytes.empty()) fast_random_bytes(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  return n;
}

}  // namespace olm
