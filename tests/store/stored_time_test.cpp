/*
 * Tests the stored text form of times, "YY/MM/DD hh:mm:ss" in UTC with a two-digit year, which is
 * parsed into a file time and formatted back; a rejected text parses to 0. It also tests the
 * lenient parsers for IPv4 text, ports and node ids, and the UTF-8 and UTF-16 conversions with
 * their replacement of invalid sequences.
 */
#include "store/stored_time.h"

#include <gtest/gtest.h>

#include "store/stored_fields.h"
#include "base/utf16_text.h"

namespace olm {
namespace {

// 2013-01-05 12:00:00 UTC.
constexpr int64_t kJan5_2013Noon = 1357387200;

// Two-digit years map to 2000–2099: "00" gives 946684800 (2000-01-01) and "99" reaches 2099-12-31.
// 23/02/29 is rejected because 2023 has no 29 February.
TEST(StoredTime, ParsesValidTimesAndRejectsTheRest) {
  struct Case {
    const char* text;
    int64_t unix_seconds;  // -1: rejected
  } cases[] = {
      {"13/01/05 12:00:00", kJan5_2013Noon},
      {"13/1/5 12:0:0", kJan5_2013Noon},               // numbers of one digit
      {"13/01/05 12:00:00 junk", kJan5_2013Noon},      // text after the six numbers
      {"00/01/01 00:00:00", 946684800},
      {"99/12/31 23:59:59", 4102444799},
      {"24/02/29 23:59:59", 1709251199},               // leap day
      {"23/02/29 10:00:00", -1},
      {"13/02/30 10:00:00", -1},                       // 30 February
      {"13/04/31 10:00:00", -1},
      {"13/01/01 24:00:00", -1},                       // hour 24
      {"13/01/01 23:60:00", -1},
      {"13/01/01 23:00:60", -1},
      {"13/00/01 10:00:00", -1},
      {"13/13/01 10:00:00", -1},
      {"13/01/00 10:00:00", -1},
      {"2013/01/05 12:00:00", -1},                     // four-digit year
      {"13/01/05 12:00", -1},                          // five numbers
      {"-1/01/05 12:00:00", -1},
      {"13-01-05 12:00:00", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    // A rejected case expects 0, the value parse_stored_time returns for text it refuses.
    uint64_t expected = c.unix_seconds < 0 ? 0 : file_time_from_unix(c.unix_seconds);
    EXPECT_EQ(parse_stored_time(c.text), expected) << c.text;
  }
}

// Adding 9,999,999 ticks still formats as the same second, so the part below a second is dropped
// rather than rounded. File time 0 falls in 1601 and is written with year "01".
TEST(StoredTime, FormatsUtcWithTwoDigitYearAndRoundTrips) {
  EXPECT_EQ(format_stored_time(file_time_from_unix(kJan5_2013Noon)), "13/01/05 12:00:00");
  EXPECT_EQ(format_stored_time(file_time_from_unix(kJan5_2013Noon) + 9'999'999), "13/01/05 12:00:00");
  EXPECT_EQ(format_stored_time(file_time_from_unix(0)), "70/01/01 00:00:00");
  EXPECT_EQ(format_stored_time(0), "01/01/01 00:00:00");  // 1601
  // Steps of 37 days plus 3671 seconds move the hour, minute and second on each step, across 2000
  // up to 4102444800, the first second after 99/12/31 23:59:59.
  for (int64_t t = 946684800; t < 4102444800; t += 86400 * 37 + 3671) {
    uint64_t ft = file_time_from_unix(t);
    ASSERT_EQ(parse_stored_time(format_stored_time(ft)), ft) << t;
  }
  uint64_t now = file_time_now();
  EXPECT_GT(now, file_time_from_unix(kJan5_2013Noon));
}

// Each parser reads leading text and ignores what follows. A broken address or a port above 65535
// gives 0. An id is up to eight space-separated hex words, read in either case and printed in
// upper case. A word that cannot be read ("zz") becomes 0 but keeps its position, and missing
// words are 0. "1234567890" fills word 0 with its first eight digits and word 1 with "90", so one
// word takes at most eight digits.
TEST(StoredFields, AddressPortAndIdentifierTexts) {
  EXPECT_EQ(parse_stored_ip("192.168.1.20"), 0xC0A80114u);
  EXPECT_EQ(parse_stored_ip("0.0.0.0"), 0u);
  EXPECT_EQ(parse_stored_ip("255.255.255.255"), 0xFFFFFFFFu);
  EXPECT_EQ(parse_stored_ip("1.2.3.4junk"), 0x01020304u);
  for (const char* bad : {"1.2.3", "1.2.3.256", "1.2.-3.4", "a.b.c.d", "", "1..2.3"}) EXPECT_EQ(parse_stored_ip(bad), 0u) << bad;

  EXPECT_EQ(parse_stored_port("31265"), 31265);
  EXPECT_EQ(parse_stored_port("40000abc"), 40000);
  EXPECT_EQ(parse_stored_port(""), 0);
  EXPECT_EQ(parse_stored_port("65536"), 0);
  EXPECT_EQ(parse_stored_port("99999999999999999999"), 0);
  EXPECT_EQ(parse_stored_port("-1"), 0);

  NodeId id = parse_stored_node_id("0123ABCD 00000000 ffffffff 10203040 A0B0C0D0 00000001 DEADBEEF 7FFFFFFF");
  EXPECT_EQ(id.text(), "0123ABCD 00000000 FFFFFFFF 10203040 A0B0C0D0 00000001 DEADBEEF 7FFFFFFF");
  NodeId partial = parse_stored_node_id("00000001 2 zz 5");
  EXPECT_EQ(partial.text(), "00000001 00000002 00000000 00000000 00000000 00000000 00000000 00000000");
  EXPECT_EQ(parse_stored_node_id("1234567890").text().substr(0, 18), "12345678 00000090 ");
}

// Each stray or truncated UTF-8 byte becomes U+FFFD, an encoded surrogate (ED A0 80) gives three
// of them, and a lone UTF-16 surrogate is written as EF BF BD.
TEST(Utf16Text, ConvertsBothWaysAndReplacesInvalidSequences) {
  const std::string text = "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80";
  const std::u16string wide = u"Zo\u00EB \u20AC \U0001F600";
  EXPECT_EQ(utf8_to_utf16(text), wide);
  EXPECT_EQ(utf16_to_utf8(wide), text);
  EXPECT_EQ(utf8_to_utf16("a\xFF" "b\xC3"), u"a\uFFFDb\uFFFD");
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD") << "encoded surrogates are not characters";
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

}  // namespace
}  // namespace olm
