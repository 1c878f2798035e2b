/*
 * Checks that peer names arriving as little-endian UTF-16 bytes are turned into printable UTF-8
 * for the log, and that log lines are cut by characters rather than bytes. Line and paragraph
 * breaks become '?', a surrogate pair becomes one four-byte character, an unpaired half becomes
 * U+FFFD, and an odd trailing byte is dropped.
 */
#include "net/log_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace olm {
namespace {

// Writes each 16-bit unit low byte first, so le({'B'}) yields 0x42, 0x00.
std::vector<uint8_t> le(std::initializer_list<uint16_t> units) {
  std::vector<uint8_t> out;
  for (uint16_t u : units) {
    out.push_back(uint8_t(u));
    out.push_back(uint8_t(u >> 8));
  }
  return out;
}

TEST(LogText, PeerNamesAreMadePrintable) {
  struct Case {
    std::vector<uint8_t> name;
    std::string shown;
  };
  const Case cases[] = {
      {le({'B', 'o', 'b'}), "Bob"},
      {le({'a', '\n', 'b', '\r', 0x85, 0x2028}), "a?b???"},        // no forged log rows
      {le({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},                   // a surrogate pair
      {le({'x', 0xDC00, 'y', 0xD800}), "x\xEF\xBF\xBDy\xEF\xBF\xBD"},  // unpaired halves
      {{'A', 0, 'B'}, "A"},                                         // odd last byte ignored
  };
  for (const Case& c : cases) EXPECT_EQ(name_for_log(c.name.data(), c.name.size()), c.shown);
}

TEST(LogText, LinesAreCutAt200Characters) {
  std::string line(150, 'a');
  for (int i = 0; i < 100; ++i) line += "\xC3\xA9";  // two bytes, one character
  // The line holds 250 characters in 350 bytes; keeping 200 characters gives the 150 'a' bytes
  // plus 50 two-byte characters, 250 bytes, with no sequence split.
  std::string cut = cut_log_line(line);
  EXPECT_EQ(cut.size(), 150u + 2 * 50u);
  EXPECT_EQ(cut_log_line("short"), "short");
}

}  // namespace
}  // namespace olm
