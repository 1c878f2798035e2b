/*
 * Checks the key dialog's actions: password agreement, key generation, password change, and the
 * cancel log lines. It also checks how user info converts between UTF-16 input and the record's
 * info bytes. One Recorder stands in for UiMessages, recording messages and yes/no questions and
 * answering with a preset answer, and also for the log observer. SetUp registers it for both, and
 * TearDown undoes both before removing the test's directory. Failures must leave both the loaded
 * key and the key file as they were.
 */
#include "identity/key_generation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "identity/key_file.h"
#include "platform/log.h"
#include "platform/ui_messages.h"

namespace olm {
namespace {

namespace fs = std::filesystem;

class Recorder : public UiMessages, public LogObserver {
 public:
  void show_message(const std::string& caption, const std::string& text, MessageIcon icon) override {
    shown.push_back(caption + "|" + text + "|" + std::to_string(int(icon)));
  }
  // Records the question and returns the preset answer, yes unless a test changes it, so the
  // rewrite prompt can be accepted or declined.
  MessageAnswer ask_yes_no(const std::string& caption, const std::string& text) override {
    asked.push_back(caption + "|" + text);
    return answer;
  }
  // Only rows is guarded by the mutex; shown and asked are filled without it.
  void add_row(const LogRow& row) override {
    std::lock_guard<std::mutex> guard(mutex);
    rows.push_back(row.source + ": " + row.message);
  }
  std::vector<std::string> shown, asked, rows;
  MessageAnswer answer = MessageAnswer::yes;
  std::mutex mutex;
};

std::string icon(MessageIcon i) { return std::to_string(int(i)); }

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Tries the password on the protected private part and wipes the result either way, so the test
// learns only whether the password fits.
bool opens(const KeyPair& key, const std::string& password) {
  BigNum x;
  const bool ok = open_private(x, key.priv, bytes(password), password.size());
  wipe(x);
  return ok;
}

std::u16string repeated(char16_t c, size_t n) { return std::u16string(n, c); }

class KeyGenerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("olm-keygen-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    set_ui_messages(&ui_);
    log_create(LogFileSettings{}, &ui_);
  }
  void TearDown() override {
    log_destroy();
    set_ui_messages(nullptr);
    fs::remove_all(dir_);
  }

  KeyDialogInput input(const std::string& password, const std::u16string& info) {
    KeyDialogInput in;
    // Password and confirmation start equal, and a test changes one of them to make them differ.
    in.password = in.confirmation = password;
    in.user_info = info;
    in.key_file = dir_ / "olm.key";
    return in;
  }

  KeyPair load(const fs::path& path) {
    KeyPair key;
    EXPECT_TRUE(load_key_file(path, key));
    return key;
  }

  fs::path dir_;
  Recorder ui_;
};

TEST_F(KeyGenerationTest, PasswordsMustAgreeUnlessShown) {
  KeyDialogInput in = input("same", u"");
  EXPECT_TRUE(key_passwords_agree(in));
  in.confirmation = "Same";
  EXPECT_FALSE(key_passwords_agree(in));
  in.confirmation = "same ";
  EXPECT_FALSE(key_passwords_agree(in));
  // Each refusal shows one error, so the two failed checks give exactly two identical messages;
  // with show_symbols set the confirmation is not compared.
  EXPECT_EQ(ui_.shown, std::vector<std::string>(2, "Error|Passwords are different|" + icon(MessageIcon::error)));
  in.show_symbols = true;
  EXPECT_TRUE(key_passwords_agree(in));
  // Only the first 127 bytes count.
  in.show_symbols = false;
  in.password = std::string(127, 'x') + "a";
  in.confirmation = std::string(127, 'x') + "b";
  EXPECT_TRUE(key_passwords_agree(in));
}

TEST_F(KeyGenerationTest, GeneratesALoadableKeyAndChangesIt) {
  // 300 copies of é come back as 444 info bytes, 222 UTF-16 units of 2 bytes each, with é's low
  // byte 0xE9 first and a zero after. The log line shows those 222 characters as UTF-8.
  const std::u16string long_name = repeated(u'é', 300);
  KeyDialogInput in = input("first password", long_name);
  ASSERT_TRUE(generate_key_file(in));
  EXPECT_TRUE(ui_.asked.empty());
  KeyPair key = load(in.key_file);
  EXPECT_TRUE(check_record(key.record));
  EXPECT_EQ(key.record.info_length, 444);
  EXPECT_EQ(key.record.info[0], 0xE9);
  EXPECT_EQ(key.record.info[444], 0);
  EXPECT_TRUE(opens(key, "first password"));
  std::string name_utf8;
  for (int i = 0; i < 222; ++i) name_utf8 += "é";
  ASSERT_EQ(ui_.rows.size(), 1u);
  EXPECT_EQ(ui_.rows[0], "Key & Password: Key file generated successfully. User info: " + name_utf8 +
                             ". Fingerprint: " + fingerprint_text(key.record.fingerprint));

  // Same password as old and new, only the info changes: new salt, same fingerprint.
  const auto salt_before = key.priv.salt;
  KeyDialogInput change = input("first password", u"Short");
  change.old_password = "first password";
  // new_length starts at 99, so the 14 that follows can only come from change_key_password copying
  // the new password out.
  uint8_t new_password[kDialogPasswordBytes];
  size_t new_length = 99;
  ASSERT_TRUE(change_key_password(change, key, new_password, new_length));
  EXPECT_EQ(new_length, 14u);
  EXPECT_EQ(std::memcmp(new_password, "first password", 14), 0);
  KeyPair changed = load(in.key_file);
  // The salt differs while the two priv values still compare equal, and the fingerprint is kept.
  // The info is now 10 bytes: 5 characters of 2 bytes each.
  EXPECT_NE(changed.priv.salt, salt_before);
  EXPECT_EQ(changed.priv, key.priv);
  EXPECT_EQ(std::memcmp(changed.record.fingerprint, key.record.fingerprint, 32), 0);
  EXPECT_EQ(changed.record.info_length, 10);
  EXPECT_EQ(user_info_text(changed.record), "Short");
  EXPECT_TRUE(check_record(changed.record));
  EXPECT_TRUE(opens(changed, "first password"));

  // A real change of password; the loaded key follows the file.
  const ProtectedPrivate before = key.priv;
  change = input("second", u"Short");
  change.old_password = "first password";
  ASSERT_TRUE(change_key_password(change, key, new_password, new_length));
  // The caller's key is updated in place to the new protection, and the rewritten file matches it.
  EXPECT_NE(key.priv, before);
  EXPECT_TRUE(opens(key, "second"));
  EXPECT_TRUE(opens(load(in.key_file), "second"));
  EXPECT_FALSE(opens(load(in.key_file), "first password"));
  EXPECT_TRUE(ui_.shown.empty());
}

TEST_F(KeyGenerationTest, FailuresKeepTheDialogOpenAndTheKeyAsItWas) {
  KeyDialogInput in = input("pw", u"Me");
  ASSERT_TRUE(generate_key_file(in));
  const KeyPair original = load(in.key_file);
  KeyPair key = original;

  // An existing file is rewritten only after Yes.
  ui_.answer = MessageAnswer::no;
  // Declining the prompt leaves the old file, whose private part still equals the one first
  // loaded.
  EXPECT_FALSE(generate_key_file(in));
  ASSERT_EQ(ui_.asked.size(), 1u);
  EXPECT_EQ(ui_.asked[0], "Key generation|Key file will be rewriten with new key\nDo you want to continue?");
  EXPECT_EQ(load(in.key_file).priv, original.priv);

  // Wrong old password.
  KeyDialogInput change = input("new", u"Me");
  change.old_password = "not pw";
  uint8_t out[kDialogPasswordBytes];
  size_t out_length = 0;
  EXPECT_FALSE(change_key_password(change, key, out, out_length));
  EXPECT_EQ(ui_.shown.back(), "Warning|Can't change password. Try again|" + icon(MessageIcon::warning));

  // A key file that cannot be written: the loaded key keeps the old password.
  change.old_password = "pw";
  // A path inside a folder that does not exist cannot be written. The key keeps its old
  // protection, and out_length stays 0.
  change.key_file = dir_ / "no such folder" / "olm.key";
  EXPECT_FALSE(change_key_password(change, key, out, out_length));
  EXPECT_EQ(ui_.shown.back(), "Error|Can't open key file " + change.key_file.string() + "|" + icon(MessageIcon::error));
  EXPECT_EQ(key.priv, original.priv);
  EXPECT_EQ(out_length, 0u);
  EXPECT_TRUE(opens(key, "pw"));

  in.key_file = change.key_file;
  EXPECT_FALSE(generate_key_file(in));
  EXPECT_EQ(ui_.shown.back(), "Error|Can't open key file " + in.key_file.string() + "|" + icon(MessageIcon::error));
  in.key_file = dir_;
  // With Yes preset, any rewrite prompt is accepted, so this failure comes from the write itself.
  ui_.answer = MessageAnswer::yes;
  EXPECT_FALSE(generate_key_file(in));
  EXPECT_EQ(ui_.shown.back(), "Error|Can't open key file " + dir_.string() + "|" + icon(MessageIcon::error));

  // An empty password is never used for a key.
  in = input("", u"Me");
  EXPECT_FALSE(generate_key_file(in));
  // The file from the first generation is still there, untouched.
  EXPECT_EQ(load(in.key_file).priv, original.priv);
}

TEST_F(KeyGenerationTest, CancelLinesAndInfoText) {
  key_generation_cancelled();
  password_change_cancelled();
  EXPECT_EQ(ui_.rows, (std::vector<std::string>{"Key & Password: Key was not generated",
                                                 "Key & Password: Password was not changed"}));
  KeyRecord record;
  // The emoji is a surrogate pair, so three characters take four UTF-16 units (8 bytes) and return
  // as UTF-8 with the emoji in four bytes.
  set_user_info(record, u"A\U0001F600z");
  EXPECT_EQ(record.info_length, 8);
  EXPECT_EQ(user_info_text(record), "A\xF0\x9F\x98\x80z");
  record.info_length = 60000;  // an unchecked record is read within its info field
  // Reading still gives the same 6 UTF-8 bytes for A, the emoji and z.
  EXPECT_EQ(user_info_text(record).size(), 6u);
}

}  // namespace
}  // namespace olm
