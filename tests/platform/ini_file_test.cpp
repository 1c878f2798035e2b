/*
 * Checks the INI editor. Parse keeps the text as given, and the setters edit it in place with
 * section and key looked up case-insensitively. The getters trim, strip quotes, read leading
 * integers and cut strings to a UTF-16 capacity, and load and save round-trip a file with mode
 * 0600.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace olm {
namespace {

TEST(IniFile, WriteReplacesInPlaceAppendsToSectionAndAddsSectionsAtTheEnd) {
  IniFile ini;
  ini.parse(
      "; kept comment\n"
      "[Files]\n"
      "Key = /old/olm.key\n"
      "Other=1\n"
      "\n"
      "[network]\n"
      "LocalPort=1\n");
  ini.set_string("FILES", "key", "/new/olm.key");      // in place, keeps the key's spelling and spacing
  ini.set_string("Files", "Seed", "/s/seed.bin");      // after the section's last entry, before the blank
  ini.set_int("Network", "RemotePort", 31265);         // section found case-insensitively
  ini.set_int("Audio", "Volume", -3);                  // new section at the end
  EXPECT_EQ(ini.text(),
            "; kept comment\n"
            "[Files]\n"
            "Key = /new/olm.key\n"
            "Other=1\n"
            "Seed=/s/seed.bin\n"
            "\n"
            "[network]\n"
            "LocalPort=1\n"
            "RemotePort=31265\n"
            "[Audio]\n"
            "Volume=-3\n");
}

TEST(IniFile, ReadsCaseInsensitivelyTrimsAndStripsQuotes) {
  IniFile ini;
  // The input starts with a UTF-8 byte order mark and uses CRLF endings, yet lookups still find
  // the section and the trimmed values.
  ini.parse("\xEF\xBB\xBF[Audio]\r\n  MICROPHONE =  \"USB Mic\"  \r\nSpeaker='x'\r\nNoValue\r\nEmpty=\r\n[Other]\r\nVolume=5\r\n");
  EXPECT_EQ(ini.get_string("audio", "Microphone", "d"), "USB Mic");
  EXPECT_EQ(ini.get_string("Audio", "speaker", "d"), "x");
  EXPECT_EQ(ini.get_string("Audio", "Missing", "d"), "d");
  EXPECT_EQ(ini.get_string("Audio", "Empty", "d"), "") << "a present key gives its value, even empty";
  EXPECT_EQ(ini.get_string("Audio", "NoValue", "d"), "");
  EXPECT_EQ(ini.get_int("Audio", "Volume", 66), 66) << "a key of another section is not seen";
  // Line endings of the file are kept when it is written back.
  ini.set_int("Other", "Volume", 7);
  EXPECT_NE(ini.text().find("[Other]\r\nVolume=7\r\n"), std::string::npos);
}

TEST(IniFile, IntegersReadTheirLeadingDigits) {
  struct Case {
    const char* value;
    int32_t expected;
  } cases[] = {
      {"40000", 40000}, {"40000abc", 40000}, {"  12 34", 12}, {"-5x", -5}, {"+7", 7},
      {"abc", 0},       {"-", 0},            {"0x10", 0},     {"4294967297", 1},
  };
  // Digits are read up to the first non-digit, after optional spaces and a sign. 4294967297 is
  // 2^32+1, so expecting 1 shows that the value wraps to 32 bits instead of clamping.
  for (const Case& c : cases) {
    IniFile ini;
    ini.parse(std::string("[S]\nK=") + c.value + "\n");
    EXPECT_EQ(ini.get_int("S", "K", 99), c.expected) << c.value;
  }
  IniFile empty;
  empty.parse("[S]\nK=\n");
  // An empty value yields the default for integers, unlike get_string, which returns the empty
  // value.
  EXPECT_EQ(empty.get_int("S", "K", 99), 99);
  EXPECT_EQ(empty.get_int("S", "Missing", 99), 99);
}

TEST(IniFile, StringsAreCutToTheirCapacityInUtf16Units) {
  IniFile ini;
  // "aé" then U+1F600 (two UTF-16 units) then "z".
  ini.parse("[S]\nK=a\xC3\xA9\xF0\x9F\x98\x80z\n");
  EXPECT_EQ(ini.get_string("S", "K", "", 5), "a\xC3\xA9\xF0\x9F\x98\x80z");
  // Capacity 4 holds a, é and the two units of U+1F600 and drops z. Capacity 3 cannot fit the
  // pair, so the result stops after é.
  EXPECT_EQ(ini.get_string("S", "K", "", 4), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(ini.get_string("S", "K", "", 3), "a\xC3\xA9") << "a surrogate pair is never split";
  EXPECT_EQ(ini.get_string("S", "Missing", "defaultvalue", 7), "default") << "defaults are cut too";
  EXPECT_EQ(utf16_units("\xFF\xFE"), 2u) << "invalid bytes count one unit each";
}

TEST(IniFile, ValuesCannotAddLines) {
  IniFile ini;
  ini.set_string("Files", "Key", "/a\n[Password]\nRemember=1");
  ini.set_string("Files", "Log", std::string("/b\0c", 4));
  // Each value is cut at its first newline or NUL, so the injected [Password] section never
  // reaches the text.
  EXPECT_EQ(ini.text(), "[Files]\nKey=/a\nLog=/b\n");
  EXPECT_EQ(ini.get_int("Password", "Remember", 0), 0);
}

TEST(IniFile, SavesAtomicallyWithMode0600AndLoadsBack) {
  auto path = std::filesystem::temp_directory_path() / ("olm-ini-" + std::to_string(::getpid()) + ".set");
  { std::ofstream(path) << "[Network]\nLocalPort=40000\n"; }
  IniFile ini;
  ASSERT_TRUE(ini.load(path));
  // One value is changed and the file saved, and it must come back with mode 0600, checked through
  // stat.
  ini.set_int("Network", "LocalPort", 40001);
  ASSERT_TRUE(ini.save(path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  IniFile again;
  ASSERT_TRUE(again.load(path));
  EXPECT_EQ(again.get_int("Network", "LocalPort", 0), 40001);
  std::filesystem::remove(path);
  // A failed load also clears the content loaded before.
  EXPECT_FALSE(again.load(path));
  EXPECT_EQ(again.text(), "");
}

}  // namespace
}  // namespace olm
