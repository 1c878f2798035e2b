/*
 * Carries out the key dialogs: it checks a typed password against its confirmation, builds a new
 * key pair and writes it protected under the password, or re-protects a loaded key under a new
 * password and rewrites the key file. Every password is cut to 127 bytes by
 * dialog_password_length, so the comparison, the stretching and the password copied back all see
 * the same bytes. Each failure is reported through show_message and returns false. Success is
 * logged with the user info, stored as UTF-16LE in the record and turned back into UTF-8 by
 * user_info_text.
 */
#include "identity/key_generation.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <system_error>

#include "crypto/prime_table.h"
#include "crypto/random_pool.h"
#include "identity/key_file.h"
#include "platform/log.h"
#include "platform/ui_messages.h"

namespace olm {

namespace {

constexpr const char* kLogSource = "Key & Password";

// Encodes one code point as one to four UTF-8 bytes. For example, 0xE9 takes the two-byte branch:
// 0xC0 | 3 gives 0xC3 and 0x80 | 0x29 gives 0xA9.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

void log_success(const KeyRecord& record) {
  log(kLogSource, "Key file generated successfully. User info: " + user_info_text(record) +
                      ". Fingerprint: " + fingerprint_text(record.fingerprint));
}

// The file can be created or replaced: a non-empty path that is not a folder, in a folder we may
// write to.
bool can_open_for_writing(const std::filesystem::path& path) {
  // An empty path never names a file that can be written.
  if (path.empty()) return false;
  std::error_code ec;
  // With the error code form, a path whose status can't be read counts as not a folder and goes on
  // to the access check.
  if (std::filesystem::is_directory(path, ec)) return false;
  std::filesystem::path dir = path.parent_path();
  // A bare file name has no parent, so the current folder is checked instead.
  if (dir.empty()) dir = ".";
  // Write permission is needed to create or replace the entry, and search permission to reach it
  // through the folder.
  return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

size_t dialog_password_length(const std::string& text) {
  // The smaller of the text length and 127; a 200-byte text gives 127.
  return text.size() < kDialogPasswordBytes ? text.size() : kDialogPasswordBytes;
}

const uint8_t* bytes_of(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

}  // namespace

void set_user_info(KeyRecord& record, const std::u16string& text) {
  // Clearing the whole array first leaves no bytes of a longer earlier text behind the new length.
  std::memset(record.info, 0, sizeof record.info);
  const size_t units = text.size() < kUserInfoUnits ? text.size() : kUserInfoUnits;
  for (size_t i = 0; i < units; ++i) {
    // Low byte first: u"Ab" becomes 41 00 62 00, with info_length 4.
    record.info[2 * i] = uint8_t(text[i]);
    record.info[2 * i + 1] = uint8_t(text[i] >> 8);
  }
  record.info_length = uint16_t(2 * units);
}

std::string user_info_text(const KeyRecord& record) {
  size_t n = record.info_length;
  // The length read from a key file is clamped, so the loop never reads past the array.
  if (n > sizeof record.info) n = sizeof record.info;
  std::string out;
  // The condition i + 1 < n skips a trailing odd byte.
  for (size_t i = 0; i + 1 < n; i += 2) {
    uint32_t unit = uint32_t(record.info[i]) | (uint32_t(record.info[i + 1]) << 8);
    if (unit == 0) break;
    // A high surrogate followed by a low one forms one code point: D83D then DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < n) {
      const uint32_t low = uint32_t(record.info[i + 2]) | (uint32_t(record.info[i + 3]) << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A surrogate that is not part of a pair is written as U+FFFD.
    if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
    append_utf8(out, unit);
  }
  return out;
}

bool key_passwords_agree(const KeyDialogInput& input) {
  // With "Show symbols" checked, the confirmation is not compared at all.
  if (input.show_symbols) return true;
  const size_t n = dialog_password_length(input.password);
  // Only the first 127 bytes of each text are compared, so two texts that differ only after that
  // agree.
  if (n == dialog_password_length(input.confirmation) &&
      std::memcmp(input.password.data(), input.confirmation.data(), n) == 0)
    return true;
  show_message("Error", "Passwords are different", MessageIcon::error);
  return false;
}

bool generate_key_file(const KeyDialogInput& input) {
  const size_t password_length = dialog_password_length(input.password);
  if (password_length == 0) return false;
  const std::filesystem::path& path = input.key_file;
  std::error_code ec;
  // A status error leaves exists false, so no question is asked.
  if (!path.empty() && std::filesystem::exists(path, ec)) {
    UiMessages* ui = ui_messages();
    // With no message interface the answer counts as no, so an existing file is only replaced
    // after an explicit yes.
    const MessageAnswer answer =
        ui ? ui->ask_yes_no("Key generation", "Key file will be rewriten with new key\nDo you want to continue?")
           : MessageAnswer::no;
    if (answer != MessageAnswer::yes) return false;
  }
  // The path is checked before the slow key generation, so an unwritable target fails at once.
  if (!can_open_for_writing(path)) {
    show_message("Error", "Can't open key file " + path.string(), MessageIcon::error);
    return false;
  }

  KeyPair fresh;
  set_user_info(fresh.record, input.user_info);
  BigNum x{};
  // A failure here returns false without a message of its own.
  if (!generate_key(fresh.record, x, pick_prime(), fresh.record.info, fresh.record.info_length)) return false;
  protect_private(fresh.priv, x, bytes_of(input.password), password_length);
  // x is wiped as soon as it is protected, so the plain exponent does not outlive this call.
  wipe(x);

  if (!write_key_file(path, fresh.record, fresh.priv)) {
    show_message("Error", "Can't write key to file " + path.string(), MessageIcon::error);
    return false;
  }
  log_success(fresh.record);
  return true;
}

bool change_key_password(const KeyDialogInput& input, KeyPair& loaded, uint8_t* new_password, size_t& new_length) {
  // Set first so that every failure path reports that no password was handed out.
  new_length = 0;
  const size_t password_length = dialog_password_length(input.password);
  if (password_length == 0 || new_password == nullptr) return false;
  // The change works on a copy, so `loaded` keeps its old part if any later step fails.
  ProtectedPrivate part = loaded.priv;
  // A key that was never loaded gets the same warning as a wrong old password.
  if (!loaded.loaded || !change_password(part, bytes_of(input.old_password),
                                         dialog_password_length(input.old_password), bytes_of(input.password),
                                         password_length)) {
    show_message("Warning", "Can't change password. Try again", MessageIcon::warning);
    return false;
  }
  const std::filesystem::path& path = input.key_file;
  if (!can_open_for_writing(path)) {
    show_message("Error", "Can't open key file " + path.string(), MessageIcon::error);
    return false;
  }
  KeyRecord record = loaded.record;
  set_user_info(record, input.user_info);
  if (!write_key_file(path, record, part)) {
    show_message("Error", "Can't write key to file " + path.string(), MessageIcon::error);
    return false;
  }
  // `loaded` is updated only after the file is written, so memory and file agree.
  loaded.priv = part;
  loaded.record = record;
  log_success(record);
  // new_password must have room for 127 bytes, the largest length dialog_password_length returns.
  std::memcpy(new_password, input.password.data(), password_length);
  new_length = password_length;
  return true;
}

void key_generation_cancelled() { log(kLogSource, "Key was not generated"); }

void password_change_cancelled() { log(kLogSource, "Password was not changed"); }

}  // namespace olm
