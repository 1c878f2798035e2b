// The two key dialogs, "Password" in both cases: generating a key file (password, confirmation,
// user info, file name; the entropy dialog runs before the key is made) and changing the password
// and user info of the loaded key (old password first).
#pragma once

#include <QDialog>
#include <filesystem>
#include <string>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace olm {

class Telephone;

class KeyDialog final : public QDialog {
  Q_OBJECT

 public:
  enum class Mode { generate, change };
  // generate: key_file is the path offered; change: the telephone whose key is changed (its
  // settings name the key file).
  KeyDialog(QWidget* parent, Mode mode, const std::u16string& user_info, const std::filesystem::path& key_file,
            Telephone* telephone = nullptr);
  ~KeyDialog() override;

  Mode mode() const { return mode_; }
  // generate: the path the key was written to.
  std::filesystem::path key_file() const;

  QLineEdit* old_password_field() const { return old_password_; }
  QLineEdit* password_field() const { return password_; }
  QLineEdit* confirmation_field() const { return confirmation_; }
  QLineEdit* user_info_field() const { return user_info_; }
  QLineEdit* file_field() const { return file_; }
  QCheckBox* show_symbols_box() const { return show_; }

  void done(int result) override;

 private:
  void ok();
  void browse();
  void wipe_fields();

  Mode mode_;
  Telephone* telephone_;
  QLineEdit* old_password_ = nullptr;
  QLineEdit* password_;
  QLabel* confirmation_label_;
  QLineEdit* confirmation_;
  QCheckBox* show_;
  QLineEdit* user_info_;
  QLineEdit* file_ = nullptr;
  QPushButton* ok_button_;
};

// Runs the generate dialog; true when a key file was written. Cancel logs "Key was not generated".
bool run_generate_key_dialog(QWidget* parent, const std::u16string& user_info, const std::filesystem::path& key_file);
// Runs the change dialog; true when the password and user info were changed. Cancel logs "Password
// was not changed".
bool run_change_password_dialog(QWidget* parent, Telephone& telephone);

}  // namespace olm
