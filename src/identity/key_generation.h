// What the OK buttons of the key dialogs do: generate a new key file ("PasswordGen"), or change the
// password and user info of the loaded key ("PasswordChange"). Every problem is shown through the
// message interface and leaves the dialog open for another try (the functions return false).
// The entropy dialog (EntropyCollector) runs between the password check and generate_key_file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "identity/key_pair.h"

namespace olm {

// The user-info text keeps at most 222 UTF-16 units (444 bytes).
constexpr size_t kUserInfoUnits = 222;
// The dialogs give at most 127 password bytes.
constexpr size_t kDialogPasswordBytes = 127;

struct KeyDialogInput {
  std::string password;      // "Password:" in 8-bit text; bytes after the 127th are not used
  std::string confirmation;  // "Confirmation:"
  std::string old_password;  // "Old Password:" (change only)
  bool show_symbols = false;
  std::u16string user_info;         // "User Info:"
  std::filesystem::path key_file;   // "File Name:" (generate) or the key file of the settings (change)
};

// Unless "Show symbols" is checked, the password and its confirmation must be the same bytes;
// otherwise "Passwords are different" ("Error") and false (the caller empties both fields).
bool key_passwords_agree(const KeyDialogInput& input);

// Generates a key pair over a table prime and writes it, protected by the password, to the key
// file: asks before overwriting an existing file ("Key generation"), reports "Can't open key file
// %s" or "Can't write key to file %s", and logs the new key's fingerprint. An empty password is
// refused without a message (the dialog keeps OK disabled while it is empty). The new key is
// only written; it becomes the user's key when the file is next loaded.
bool generate_key_file(const KeyDialogInput& input);

// Re-protects the loaded key under the new password and replaces its user info, writes the key
// file named in the settings and only then changes `loaded`. "Can't change password. Try again"
// ("Warning") when the old password is wrong. On success the new password goes to new_password
// (kDialogPasswordBytes bytes of room) and its length to new_length.
bool change_key_password(const KeyDialogInput& input, KeyPair& loaded, uint8_t* new_password, size_t& new_length);

// The Cancel buttons.
void key_generation_cancelled();  // logs "Key was not generated"
void password_change_cancelled();  // logs "Password was not changed"

// Replaces a record's info with at most 222 units of text (UTF-16LE); the fingerprint stays.
void set_user_info(KeyRecord& record, const std::u16string& text);
// The info text of a record as UTF-8, up to its first zero unit (for log lines).
std::string user_info_text(const KeyRecord& record);

}  // namespace olm
