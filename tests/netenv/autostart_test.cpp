/*
 * Checks that Autostart writes, rewrites and deletes a desktop entry whose Exec value reads back
 * as exactly one argument: the program path. parse_exec decodes the entry the way a reader of the
 * file would, so each test compares the decoded argument list with the path given to Autostart.
 * When desktop-file-validate is installed, validates adds its verdict. The parameterised suite
 * runs one on/off/on cycle for each awkward path. The plain tests cover deleting a hand-written
 * entry, replacing an older path, refusing paths that cannot be written, and the program's own
 * entry under XDG_CONFIG_HOME.
 */
#include "netenv/autostart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace olm {
namespace {

using test::read_text;
using test::TempFolder;
using test::write_text;

// The Exec value of a desktop entry, read back the way a launcher reads it: first the escapes of a
// string value, then the quoting rules of Exec, then "%%" -> "%". Empty when malformed.
std::optional<std::vector<std::string>> parse_exec(const std::string& entry) {
  std::istringstream lines(entry);
  std::string line, value;
  bool found = false;
  // Only lines that start with Exec= count. A second such line empties the result, so an entry
  // with duplicate Exec keys fails the comparison instead of matching by accident.
  while (std::getline(lines, line)) {
    if (line.rfind("Exec=", 0) == 0) {
      if (found) return std::nullopt;
      value = line.substr(5);
      found = true;
    }
  }
  if (!found) return std::nullopt;
  std::string unescaped;
  // First pass, the string-value escapes. For example, a\sb becomes "a b". A backslash at the end,
  // or one followed by any other character, rejects the whole value.
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      unescaped += value[i];
      continue;
    }
    // The increment steps onto the escaped character, so reaching the end here means the value
    // ended in a lone backslash.
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case '\\': unescaped += '\\'; break;
      case 's': unescaped += ' '; break;
      case 'n': unescaped += '\n'; break;
      case 't': unescaped += '\t'; break;
      case 'r': unescaped += '\r'; break;
      default: return std::nullopt;
    }
  }
  std::vector<std::string> args;
  size_t i = 0;
  // Second pass, splitting on unquoted spaces. Inside double quotes only ", `, $ and a backslash
  // may follow a backslash, and the backslash is dropped, so "a\"b" yields the one argument a"b.
  while (i < unescaped.size()) {
    if (unescaped[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    if (unescaped[i] == '"') {
      ++i;
      while (i < unescaped.size() && unescaped[i] != '"') {
        if (unescaped[i] == '\\') {
          if (++i == unescaped.size()) return std::nullopt;
          if (std::string_view("\"`$\\").find(unescaped[i]) == std::string_view::npos) return std::nullopt;
        }
        arg += unescaped[i++];
      }
      if (i == unescaped.size()) return std::nullopt;  // no closing quote
      // Steps past the closing quote. A non-space character right after it starts a new argument
      // on the next loop round.
      ++i;
    } else {
      while (i < unescaped.size() && unescaped[i] != ' ') arg += unescaped[i++];
    }
    // Third pass, for each argument: %% becomes %, and any other % rejects the value. A path such
    // as /opt/back\slash/100%/%f therefore passes only if each percent sign was doubled.
    std::string expanded;
    for (size_t k = 0; k < arg.size(); ++k) {
      if (arg[k] == '%') {
        if (k + 1 == arg.size() || arg[k + 1] != '%') return std::nullopt;  // a field code
        ++k;
      }
      expanded += arg[k];
    }
    args.push_back(expanded);
  }
  return args;
}

// desktop-file-validate's verdict; empty when the tool is not installed.
std::optional<bool> validates(const std::filesystem::path& file) {
  // The result is empty rather than false when the tool is missing, so the test prints a note
  // instead of failing.
  if (::access("/usr/bin/desktop-file-validate", X_OK) != 0) return std::nullopt;
  // The entry path is single-quoted for the shell. The tool's output is sent to standard error so
  // that it appears in the test log.
  std::string command = "/usr/bin/desktop-file-validate '" + file.string() + "' >&2";
  return std::system(command.c_str()) == 0;
}

// One path to try. The name becomes the suffix of the generated test.
struct ProgramCase {
  const char* name;
  const char* path;
};

// Makes gtest print the path in failure messages instead of the struct's bytes.
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.path; }

class AutostartPaths : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(AutostartPaths, OnOffOnWritesAnEntryWhoseExecParsesBackToTheProgram) {
  TempFolder folder;
  auto entry = folder.path() / "config" / "autostart" / "olm-telephone.desktop";
  Autostart autostart(entry, GetParam().path);

  ASSERT_TRUE(autostart.apply(true));  // creates the missing folders
  auto args = parse_exec(read_text(entry));
  // ASSERT stops the test before the empty optional would be dereferenced.
  ASSERT_TRUE(args) << read_text(entry);
  EXPECT_EQ(*args, std::vector<std::string>{GetParam().path}) << read_text(entry);
  if (auto ok = validates(entry)) {
    EXPECT_TRUE(*ok) << read_text(entry);
  } else {
    std::cerr << "desktop-file-validate is not installed (package desktop-file-utils): entry not validated\n";
  }

  ASSERT_TRUE(autostart.apply(false));
  EXPECT_FALSE(std::filesystem::exists(entry));

  // Switching on again after off must write a fresh entry, not just succeed the first time.
  ASSERT_TRUE(autostart.apply(true));
  EXPECT_EQ(parse_exec(read_text(entry)), std::vector<std::string>{GetParam().path});
}

INSTANTIATE_TEST_SUITE_P(
    Programs, AutostartPaths,
    ::testing::Values(ProgramCase{"Plain", "/usr/bin/olm-telephone"},
                      ProgramCase{"Spaces", "/home/ann/My Programs/OLM Telephone/olm telephone"},
                      ProgramCase{"Quotes", "/opt/\"olm\"/it's here"},
                      ProgramCase{"ShellCharacters", "/opt/a$HOME/`b`/c;d&e|f*g?h#i(j)<k>~l"},
                      ProgramCase{"BackslashAndPercent", "/opt/back\\slash/100%/%f"},
                      ProgramCase{"Utf8", "/home/zoë/Телефон/olm"}),
    [](const auto& info) { return std::string(info.param.name); });

// Off deletes whatever file is at the entry path, whatever it contains. A second off, with the
// file already gone, still returns true.
TEST(Autostart, OffDeletesAnEntryWrittenByHandAndAMissingEntryIsNoError) {
  TempFolder folder;
  auto entry = folder / "olm-telephone.desktop";
  write_text(entry, "[Desktop Entry]\nType=Application\nName=by hand\nExec=/somewhere/else\n");
  Autostart autostart(entry, "/usr/bin/olm-telephone");
  EXPECT_TRUE(autostart.apply(false));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(autostart.apply(false));
}

TEST(Autostart, OnRewritesTheEntryWithTheProgramsCurrentPath) {
  TempFolder folder;
  auto entry = folder / "olm-telephone.desktop";
  // A separate Autostart for each path shows that on replaces an existing entry rather than
  // keeping it.
  ASSERT_TRUE(Autostart(entry, "/old place/olm").apply(true));
  ASSERT_TRUE(Autostart(entry, "/new place/olm").apply(true));
  EXPECT_EQ(parse_exec(read_text(entry)), std::vector<std::string>{"/new place/olm"});
}

TEST(Autostart, RefusesAPathAnExecLineCannotHoldAndLeavesTheOldEntry) {
  TempFolder folder;
  auto entry = folder / "olm-telephone.desktop";
  ASSERT_TRUE(Autostart(entry, "/usr/bin/olm").apply(true));
  // Covers a relative path, control characters and bytes that are not valid UTF-8. Each refusal
  // must return false and leave the earlier entry still reading as /usr/bin/olm.
  for (const char* bad : {"relative/olm", "/opt/new\nline", "/opt/tab\there", "/opt/\xff\xfe", "/opt/cut\xc3"}) {
    EXPECT_FALSE(Autostart(entry, bad).apply(true)) << bad;
    EXPECT_EQ(parse_exec(read_text(entry)), std::vector<std::string>{"/usr/bin/olm"}) << bad;
  }
}

TEST(Autostart, ProgramsOwnEntryLivesInTheConfigFolderAndStartsThisProgram) {
  TempFolder folder;
  ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
  Autostart autostart = Autostart::of_program();
  EXPECT_EQ(autostart.entry_file(), folder.path() / "autostart" / "olm-telephone.desktop");
  ASSERT_TRUE(autostart.apply(true));
  auto args = parse_exec(read_text(autostart.entry_file()));
  ASSERT_TRUE(args);
  ASSERT_EQ(args->size(), 1u);
  // equivalent compares the files themselves, so Exec must name the same file that /proc/self/exe
  // links to, the running test binary.
  EXPECT_TRUE(std::filesystem::equivalent(args->front(), "/proc/self/exe"));
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace olm
