/*
 * Tests reading and writing the settings file. It covers the prompt and defaults when the file is
 * missing, how values are parsed and cut to their fields, in-place rewriting that keeps foreign
 * lines, and round trips that preserve unusual values. It also covers the hex form of a remembered
 * password, moving that password into a secret store, and where the profile folder is and what
 * permissions it gets. RecordingUi records prompts and messages. FakePasswordStore builds the
 * hooks through which the loader hands over a decoded password and the saver fetches it back.
 */
#include "store/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "platform/paths.h"
#include "platform/ui_messages.h"
#include "store/secret_store.h"
#include "support/temp_folder.h"

namespace olm {
namespace {

using test::read_text;
using test::TempFolder;
using test::write_text;

// Gives `answer` to every yes/no prompt and records the caption and text of both prompts and
// messages.
class RecordingUi : public UiMessages {
 public:
  void show_message(const std::string& caption, const std::string& text, MessageIcon) override {
    shown.push_back(caption + "|" + text);
  }
  MessageAnswer ask_yes_no(const std::string& caption, const std::string& text) override {
    asked.push_back(caption + "|" + text);
    return answer;
  }
  MessageAnswer answer = MessageAnswer::no;
  std::vector<std::string> asked, shown;
};

// Installs the UI receiver for one test.
struct UiScope {
  // Clearing the receiver in the destructor stops a recorder from outliving its test, even when an
  // ASSERT returns early.
  explicit UiScope(UiMessages* ui) { set_ui_messages(ui); }
  ~UiScope() { set_ui_messages(nullptr); }
};

// A password store stand-in: what the loader hands over, and what the saver gets back.
struct FakePasswordStore {
  std::string held;
  int stored = 0;
  int asked = 0;
  // The loader calls store with a decoded password. The saver calls get, which copies `held` into
  // dst and returns its length. An empty `held` gives 0, meaning no password.
  SettingsPasswordHooks hooks(SecretStore* secrets) {
    SettingsPasswordHooks h;
    h.store = [this](const uint8_t* b, size_t n, const Settings& s) {
      // Every store call must already see remember_minutes set to 0.
      EXPECT_EQ(s.remember_minutes, 0);
      held.assign(reinterpret_cast<const char*>(b), n);
      ++stored;
    };
    h.get = [this](uint8_t* dst) {
      ++asked;
      std::copy(held.begin(), held.end(), dst);
      return held.size();
    };
    h.secrets = secrets;
    return h;
  }
};

// The file a save of the defaults must produce: every section and key in write order, with the
// paths under folder d.
std::string default_file_text(const std::string& d) {
  return "[Files]\nKey=" + d + "/olm.key\nUsers=" + d + "/user.xml\nLikes=" + d + "/likes.xml\nLog=" + d +
         "/log.txt\nEnableLog=0\nFileTransferPath=" + d + "\nDownloads=" + d + "/downloads.xml\nSeed=" + d +
         "/seed.bin\nAutoReceiveFiles=0\n"
         "[Password]\nTime=0\nRemember=0\nPass=\n"
         "[Network]\nLocalPort=31265\nRemotePort=31265\nEnableUPnP=1\nCancelUPnPonExit=1\n"
         "[Privacy]\nAllowAnyone=1\nAllowConnectionRequest=1\nAcceptFileTransfer=1\nAwayTimeout=15\n"
         "[System]\nAutostart=0\nPreventSleep=0\nOpenFirewall=0\n"
         "[Audio]\nMicrophone=default\nSpeaker=default\nVolume=66\nMicLevel=66\n";
}

TEST(Settings, MissingFileAsksOnceUsesDefaultsAndFirstSaveWritesEveryKey) {
  TempFolder tmp;
  // The folder is missing, so the save must create it, with mode 0700.
  const auto folder = tmp / "profile";  // does not exist yet
  const SettingsLocation where{folder / "olm-telephone.set", folder};
  RecordingUi ui;
  ui.answer = MessageAnswer::yes;
  UiScope scope(&ui);
  FakePasswordStore pw;

  Settings s;
  // A non-default port shows that the load replaces every field with its default instead of
  // keeping what was there.
  s.local_port = 1;
  SettingsLoadResult r = load_settings(s, where, pw.hooks(nullptr));
  EXPECT_FALSE(r.file_found);
  EXPECT_TRUE(r.generate_key);
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0], "Warning|Can't find settings file:\n" + where.file.string() +
                             "\nDefault settings will be used.\nDo you want to generate key file now?");
  EXPECT_EQ(s, Settings::defaults(folder));
  EXPECT_EQ(pw.stored, 0);

  ASSERT_TRUE(save_settings(s, where, pw.hooks(nullptr)));
  EXPECT_EQ(read_text(where.file), default_file_text(folder.string()));
  // Remember is 0 in the defaults, so the get hook must not be called.
  EXPECT_EQ(pw.asked, 0) << "no password is fetched while Remember is clear";
  struct stat st {};
  ASSERT_EQ(::stat(where.file.c_str(), &st), 0);
  // The settings file must be readable only by its owner (0600), and the folder created for it
  // 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Settings again;
  r = load_settings(again, where, pw.hooks(nullptr));
  EXPECT_TRUE(r.file_found);
  EXPECT_FALSE(r.generate_key);
  // The file now exists, so no second prompt is shown.
  EXPECT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(again, s);
}

TEST(Settings, FileWithOnlyLocalPortKeepsDefaultsElsewhere) {
  TempFolder tmp;
  const SettingsLocation where{tmp / "tel.set", tmp.path()};
  write_text(where.file, "[Network]\nLocalPort=40000\n");
  RecordingUi ui;
  UiScope scope(&ui);
  Settings s;
  SettingsLoadResult r = load_settings(s, where, {});
  EXPECT_TRUE(r.file_found);
  EXPECT_TRUE(ui.asked.empty());
  Settings expected = Settings::defaults(tmp.path());
  expected.local_port = 40000;
  EXPECT_EQ(s, expected);
}

TEST(Settings, ValuesAreReadLikeTheProfileFunctionsAndCutToTheirFields) {
  TempFolder tmp;
  const SettingsLocation where{tmp / "tel.set", tmp.path()};
  const std::string long_path = "/" + std::string(300, 'p');
  // Section and key names match in any case. "40000abc" keeps its leading digits. 70000 wraps
  // modulo 65536 to 4464. "no" reads as 0, and " 30 minutes" as 30. An empty value falls back to
  // the default, and -5 stays signed. The long strings test truncation.
  write_text(where.file,
             "[network]\nlocalport=40000abc\nRemotePort=70000\nEnableUPnP=no\n"
             "[Privacy]\nAwayTimeout= 30 minutes\nAllowAnyone=\n"
             "[Audio]\nVolume=-5\nMicrophone=" + std::string(40, 'm') + "\n"
             "[Files]\nKey=" + long_path + "\n");
  Settings s;
  load_settings(s, where, {});
  EXPECT_EQ(s.local_port, 40000);
  EXPECT_EQ(s.remote_port, 70000 % 65536);
  EXPECT_EQ(s.upnp_enabled, 0);
  EXPECT_EQ(s.away_timeout, 30);
  EXPECT_EQ(s.allow_anyone, 1) << "an empty value reads like a missing key";
  EXPECT_EQ(s.volume, -5);
  // The 40 characters are cut to 31, and the 301-character key path to 259.
  EXPECT_EQ(s.microphone, std::string(31, 'm'));
  EXPECT_EQ(s.key_file.string(), long_path.substr(0, 259));
}

TEST(Settings, SaveReplacesValuesInPlaceAndKeepsOtherLines) {
  TempFolder tmp;
  const SettingsLocation where{tmp / "tel.set", tmp.path()};
  // A comment line, spaces around "=", an unknown key and an unknown section must all survive a
  // save.
  write_text(where.file, "; my notes\n[Network]\nLocalPort = 40000\nMine=1\n[Extra]\nX=y\n");
  Settings s;
  load_settings(s, where, {});
  s.local_port = 40001;
  ASSERT_TRUE(save_settings(s, where, {}));
  const std::string text = read_text(where.file);
  // The value is replaced where it stood, keeping its spacing. Keys missing from [Network] follow
  // that section's existing lines, and missing sections come after [Extra].
  EXPECT_EQ(text.rfind("; my notes\n[Network]\nLocalPort = 40001\nMine=1\nRemotePort=31265\n", 0), 0u) << text;
  EXPECT_NE(text.find("[Extra]\nX=y\n[Files]\n"), std::string::npos) << text;
}

// Whatever a load accepts, saving it and loading again gives back: values the reader keeps that a
// plain writer would change (a bare carriage return, quotes, blanks at the ends, a byte-order mark).
TEST(Settings, SaveThenLoadGivesBackEveryLoadedValue) {
  // The cases are a bare CR inside a value, doubled quotes, single quotes, quoted blanks, a CR
  // before the line end, and two byte-order marks before the first section.
  const std::string cases[] = {
      "[Files]\nKey=/home/a\rb/olm.key\n",
      "[Files]\nKey=\"\"/quoted/olm.key\"\"\n",
      "[Files]\nKey='/single/olm.key'\n[Audio]\nMicrophone=\"'USB'\"\n",
      "[Files]\nKey=\"  /blanks/olm.key \"\n[Audio]\nSpeaker=\" \"\n",
      "[Files]\nKey=\"/cr at the end\r\"\r\n",
      "\xEF\xBB\xBF\xEF\xBB\xBF[Files]\nKey=/after/two/marks\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    TempFolder dir;
    const SettingsLocation where{dir / "olm.set", dir.path()};
    write_text(where.file, text);
    Settings first, second;
    load_settings(first, where, {});
    ASSERT_TRUE(save_settings(first, where, {}));
    load_settings(second, where, {});
    EXPECT_EQ(second.key_file, first.key_file);
    EXPECT_TRUE(second == first);
  }
}

TEST(Settings, RememberedPasswordEncoding) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  // Three bytes give six characters, two per byte. Decoding returns the number of bytes written.
  EXPECT_EQ(encode_remembered_password(abc, 3), "637343");
  uint8_t out[8] = {};
  ASSERT_EQ(decode_remembered_password("637343", out, sizeof out), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "abc");

  // Every byte value at every position survives the round trip.
  std::vector<uint8_t> all(256);
  // i = 0 stores 255 and i = 255 stores 0, so each value sits at a different position.
  for (size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(255 - i);
  std::string text = encode_remembered_password(all.data(), all.size());
  std::vector<uint8_t> back(256);
  ASSERT_EQ(decode_remembered_password(text, back.data(), back.size()), 256u);
  EXPECT_EQ(back, all);

  struct Case {
    const char* text;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"6373434", {'a', 'b', 'c'}},  // odd count: the last character is ignored
      {"6G", {0x06}},                // a pair reads up to its first non-hexadecimal character
      {"G6", {0x00}},
      {"6f", {0x6F}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // The buffer starts zeroed, and only the n bytes that were returned are compared.
    uint8_t buf[8] = {};
    size_t n = decode_remembered_password(c.text, buf, sizeof buf);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), c.bytes) << c.text;
  }
  EXPECT_EQ(decode_remembered_password("00112233", out, 3), 4u) << "too long: count reported, nothing written";
}

TEST(Settings, PassInTheFileMovesToTheSecretStore) {
  TempFolder tmp;
  const SettingsLocation where{tmp / "tel.set", tmp.path()};
  // Remember is set and Pass holds the encoded "abc" from the test above.
  write_text(where.file, "[Password]\nTime=5\nRemember=1\nPass=637343\n");
  MemorySecretStore secrets;
  FakePasswordStore pw;

  Settings s;
  // The load decodes Pass, hands it once to the store hook, and sets remember_minutes to 0 while
  // keeping remember_password at 1.
  load_settings(s, where, pw.hooks(&secrets));
  EXPECT_EQ(pw.stored, 1);
  EXPECT_EQ(pw.held, "abc");
  EXPECT_EQ(s.remember_minutes, 0);
  EXPECT_EQ(s.remember_password, 1);

  // The save fetches the password through get and puts it in the secret store. The file gets
  // Time=0 and an empty Pass.
  ASSERT_TRUE(save_settings(s, where, pw.hooks(&secrets)));
  const std::string text = read_text(where.file);
  EXPECT_NE(text.find("[Password]\nTime=0\nRemember=1\nPass=\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("637343"), std::string::npos);
  uint8_t buf[kPasswordBufferBytes];
  ASSERT_EQ(secrets.get(kRememberedPasswordSecret, buf, sizeof buf), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");

  // The next run takes it from the secret store.
  FakePasswordStore next;
  Settings s2;
  // Pass in the file is now empty, so the password the loader hands over comes from the secret
  // store.
  load_settings(s2, where, next.hooks(&secrets));
  EXPECT_EQ(next.held, "abc");
  EXPECT_EQ(s2.remember_minutes, 0);

  // Clearing "Remember" forgets it.
  s2.remember_password = 0;
  // A save with remember_password clear removes the secret, so the next load hands nothing over.
  ASSERT_TRUE(save_settings(s2, where, next.hooks(&secrets)));
  EXPECT_EQ(secrets.size(), 0u);
  FakePasswordStore third;
  load_settings(s2, where, third.hooks(&secrets));
  EXPECT_EQ(third.stored, 0);
}

TEST(Settings, RememberedPasswordEdgeCases) {
  TempFolder tmp;
  const SettingsLocation where{tmp / "tel.set", tmp.path()};

  // More than 128 bytes decoded: not handed over, remember minutes still 0.
  std::vector<uint8_t> big(130, 'x');
  write_text(where.file, "[Password]\nTime=5\nRemember=1\nPass=" + encode_remembered_password(big.data(), big.size()) + "\n");
  FakePasswordStore pw;
  Settings s;
  // The encoded 130 bytes decode past the limit, so store is never called.
  load_settings(s, where, pw.hooks(nullptr));
  EXPECT_EQ(pw.stored, 0);
  EXPECT_EQ(s.remember_minutes, 0);

  // "Pass" is ignored while "Remember" is clear.
  write_text(where.file, "[Password]\nTime=5\nRemember=0\nPass=637343\n");
  load_settings(s, where, pw.hooks(nullptr));
  EXPECT_EQ(pw.stored, 0);
  // With Remember clear the file's Time value is kept as it is.
  EXPECT_EQ(s.remember_minutes, 5);

  // Without a secret store the password is not fetched and not written.
  write_text(where.file, "[Password]\nTime=5\nRemember=1\nPass=637343\n");
  // Without a secret store the Pass from the file is still handed over. The save then neither
  // fetches it nor writes it out.
  load_settings(s, where, pw.hooks(nullptr));
  EXPECT_EQ(pw.held, "abc");
  ASSERT_TRUE(save_settings(s, where, pw.hooks(nullptr)));
  EXPECT_EQ(pw.asked, 0);
  EXPECT_NE(read_text(where.file).find("Remember=1\nPass=\n"), std::string::npos);

  // No password obtained at save: nothing is kept in the secret store.
  MemorySecretStore secrets;
  const uint8_t stale[] = {'o', 'l', 'd'};
  // A stale entry is put in first. The empty fake's get returns 0, and the save must then drop the
  // stale entry.
  secrets.put(kRememberedPasswordSecret, stale, 3);
  FakePasswordStore empty;
  ASSERT_TRUE(save_settings(s, where, empty.hooks(&secrets)));
  EXPECT_EQ(empty.asked, 1);
  EXPECT_EQ(secrets.size(), 0u);
}

TEST(SettingsLocation, FollowsTheProfileFolderAndTheProgramName) {
  TempFolder tmp;
  set_profile_folder(tmp / "p");
  // The settings file is the program's file name plus ".set", placed in the profile folder.
  // Directory parts such as "/usr/bin/" or "./" are dropped.
  set_program_path("/usr/bin/tel");
  EXPECT_EQ(settings_file_path(), tmp / "p" / "tel.set");
  set_program_path("./renamed-phone");
  EXPECT_EQ(SettingsLocation::of_program().file, tmp / "p" / "renamed-phone.set");
  EXPECT_EQ(SettingsLocation::of_program().folder, tmp / "p");
  // An empty program path falls back to the name of the running binary, which here is the test
  // executable.
  set_program_path("");
  EXPECT_EQ(settings_file_path().filename().string(), program_file_name() + ".set");
  EXPECT_EQ(program_file_name(), "store_settings_test");
  // Clearing the profile folder makes profile_folder derive the location from XDG_DATA_HOME below.
  set_profile_folder({});

  const char* old_data = std::getenv("XDG_DATA_HOME");
  // The old value is saved so it can be restored afterwards, keeping the environment the same for
  // later tests.
  const std::string saved = old_data ? old_data : "";
  ::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
  EXPECT_EQ(profile_folder(), tmp / "olm-telephone");
  ::setenv("XDG_DATA_HOME", "relative/path", 1);  // not absolute: ignored
  // A relative XDG_DATA_HOME is ignored, and the folder falls back to one under a "share"
  // directory.
  EXPECT_EQ(profile_folder().filename(), "olm-telephone");
  EXPECT_EQ(profile_folder().parent_path().filename(), "share");
  if (old_data)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

TEST(SettingsLocation, ProfileFolderIsMadePrivate) {
  TempFolder tmp;
  struct stat st {};
  const auto fresh = tmp / "a" / "b";
  // Missing parent folders are created too, and the final folder gets mode 0700.
  ASSERT_TRUE(ensure_private_folder(fresh));
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const auto loose = tmp / "loose";
  std::filesystem::create_directory(loose);
  ::chmod(loose.c_str(), 0755);
  // An existing folder with a wider mode is narrowed to 0700.
  ASSERT_TRUE(ensure_private_folder(loose));
  ASSERT_EQ(::stat(loose.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  write_text(tmp / "file", "x");
  // A path that names a regular file is refused.
  EXPECT_FALSE(ensure_private_folder(tmp / "file"));
}

}  // namespace
}  // namespace olm
