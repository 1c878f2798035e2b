// "Enter Password": the prompt for the key's password, with "Show symbols" and "Remember".
#pragma once

#include <QDialog>
#include <cstddef>
#include <cstdint>

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;

namespace olm {

class PasswordDialog final : public QDialog {
  Q_OBJECT

 public:
  // keyring_answers: whether a remembered password can be kept between runs; when not, the
  // "Remember" box says so.
  PasswordDialog(QWidget* parent, bool remember, bool keyring_answers);
  ~PasswordDialog() override;

  bool remember() const;
  // Copies the typed password (UTF-8, at most 127 bytes) into out, clears the field and returns
  // the byte count.
  size_t take_password(uint8_t* out, size_t capacity);

  QLineEdit* password_field() const { return password_; }
  QCheckBox* remember_box() const { return remember_; }

 private:
  QLineEdit* password_;
  QCheckBox* show_;
  QCheckBox* remember_;
  QDialogButtonBox* buttons_;
};

}  // namespace olm
