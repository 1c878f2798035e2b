// The window's texts without a window, the safe form of offered names, the request's name field and
// the offer rules.
#include <gtest/gtest.h>

#include "base/utf16_text.h"
#include "support/temp_folder.h"
#include "transfer/offer_policy.h"
#include "transfer/progress_text.h"
#include "transfer/save_path.h"

namespace olm {
namespace {

// Builds a snapshot for the progress tests, with the chunk count taken from the size. The expected
// lines count 316 bytes per chunk done: 2374 chunks give 750,184 bytes, and 2 chunks of a 317-byte
// file give 632 B.
TransferSnapshot progress(TransferState st, uint64_t size, uint64_t next, uint64_t start_ms, uint64_t now_ms) {
  TransferSnapshot s;
  s.state = st;
  s.size = size;
  s.chunk_count = chunk_count_for(size);
  s.next_chunk = next;
  s.start_ms = start_ms;
  s.now_ms = now_ms;
  return s;
}

// Time left is cut down, not rounded: 749,816 bytes left at 75,018 B/s is 9.99 s, shown as "9
// sec". For the 10 MB case, about 90 s shows as "1 min".
TEST(ProgressTextTest, ProgressLinesShowAmountsSpeedAndTimeLeft) {
  struct Case {
    TransferSnapshot s;
    std::string line;
  } cases[] = {
      // Before any chunk: no speed, 24 h left.
      {progress(TransferState::receiving, 1'500'000, 0, 1000, 1000), "Received 0 B out of 1 MB, speed 0.00 KB/sec, time left 24 h"},
      {progress(TransferState::sending, 1'500'000, 0, 1000, 5000), "Transfered 0 B out of 1 MB, speed 0.00 KB/sec, time left 24 h"},
      // Just over 750,000 of 1,500,000 bytes (2374 chunks = 750,184 bytes) in 10 s: 75.02 KB/sec.
      {progress(TransferState::receiving, 1'500'000, 2374, 1000, 11'000), "Received 750 KB out of 1 MB, speed 75.02 KB/sec, time left 9 sec"},
      // Minutes and hours: 1 GB at 100 KB/sec.
      {progress(TransferState::sending, 1'000'000'000, 3165, 0 + 1, 10'001), "Transfered 1 MB out of 1 GB, speed 100.01 KB/sec, time left 2 h"},
      {progress(TransferState::sending, 10'000'000, 3165, 1, 10'001), "Transfered 1 MB out of 10 MB, speed 100.01 KB/sec, time left 1 min"},
      // The amount done can pass the size at the last chunk: no negative time.
      {progress(TransferState::receiving, 317, 2, 1, 2), "Received 632 B out of 317 B, speed 632.00 KB/sec, time left 0 sec"},
      {progress(TransferState::sending, 3'000'000'000'000, 10'000'000'000, 1, 1'000'001), "Transfered 3 TB out of 3 TB, speed 3160000.00 KB/sec, time left 0 sec"},
  };
  // Each case checks the whole line at once, so the wording, the unit choice and the two-decimal
  // speed must all match.
  for (const Case& c : cases) EXPECT_EQ(progress_line(c.s), c.line);

  // Units step by 1000 and the value is cut down, so 999,999,999 bytes stays at 999 of a smaller
  // unit rather than becoming 1 GB.
  EXPECT_EQ(amount_in_units(999).unit, std::string("B"));
  EXPECT_EQ(amount_in_units(1000).unit, std::string("KB"));
  EXPECT_EQ(amount_in_units(999'999'999).value, 999u);
  EXPECT_EQ(amount_in_units(1'000'000'000).unit, std::string("GB"));
}

TEST(ProgressTextTest, EachStateHasItsLineAndBar) {
  const struct {
    TransferState st;
    const char* text;
    int percent;
  } cases[] = {
      {TransferState::requesting, "Waiting", -1},        {TransferState::offered, "FILE TRANSFER REQUEST!", -1},
      {TransferState::cancelling, "Cancelling Transfer", -1}, {TransferState::cancelled, "Transfer is canceled", 0},
      {TransferState::finished, "File received", 100},   {TransferState::timed_out, "Connection timeout", 0},
  };
  // Every state uses the same snapshot, so only the state decides the text and the bar. A percent
  // of -1 is expected for the waiting states. The button reads "Close" only when the transfer is
  // finished.
  for (const auto& c : cases) {
    const auto s = progress(c.st, 3160, 5, 1, 2);
    EXPECT_EQ(transfer_status_text(s), c.text);
    EXPECT_EQ(transfer_progress_percent(s), c.percent);
    EXPECT_STREQ(transfer_close_button_text(s), c.st == TransferState::finished ? "Close" : "Cancel");
  }
  // With 5 chunks done, 5 × 316 = 1580 of 3160 bytes gives exactly 50.
  const auto moving = progress(TransferState::receiving, 3160, 5, 1, 2);
  EXPECT_EQ(transfer_status_text(moving), progress_line(moving));
  EXPECT_EQ(transfer_progress_percent(moving), 50);
}

TEST(SavePathTest, OfferedNamesBecomePlainNamesInsideTheFolder) {
  const std::u16string long_name(200, u'\u00e9');  // 2 bytes each in UTF-8
  const struct {
    std::u16string offered;
    std::string saved;
  } cases[] = {
      {u"report.pdf", "report.pdf"},
      {u"../../x", "x"},
      {u"a/b", "b"},
      {u"..\\x", "x"},
      {u"C:\\Users\\me\\song.mp3", "song.mp3"},
      {u"/etc/passwd", "passwd"},
      {u"line\nbreak\x7f\x1b", "line_break__"},
      {u"..", kStandInFileName},
      {u".", kStandInFileName},
      {u"", kStandInFileName},
      {u"dir/", kStandInFileName},
      {u"dir/..", kStandInFileName},
      {u"...", "..."},
      {u"\xD800x", "\xEF\xBF\xBDx"},  // an unpaired surrogate
      {long_name, utf16_to_utf8(long_name.substr(0, 120))},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.offered), c.saved) << utf16_to_utf8(c.offered);
  // The folder joins the cleaned name, so a climbing path still lands inside the folder.
  EXPECT_EQ(default_save_path("/home/u/Downloads", u"../../.bashrc"), std::filesystem::path("/home/u/Downloads/.bashrc"));
}

TEST(SavePathTest, ATakenNameGetsTheFirstFreeNumber) {
  test::TempFolder dir;
  // An unused path comes back unchanged.
  EXPECT_EQ(free_path(dir / "a.txt"), dir / "a.txt");
  test::write_text(dir / "a.txt", "");
  test::write_text(dir / "a (1).txt", "");
  // The link points nowhere, yet it must count as taken, so the check cannot rely on following
  // links.
  std::filesystem::create_symlink(dir / "nowhere", dir / "a (2).txt");  // a dangling link is taken too
  EXPECT_EQ(free_path(dir / "a.txt"), dir / "a (3).txt");
  test::write_text(dir / "noext", "");
  // Without an extension the number goes at the end of the name.
  EXPECT_EQ(free_path(dir / "noext"), dir / "noext (1)");
}

TEST(RequestNameTest, NamesAreCutTo158CodeUnitsWithoutHalfACharacter) {
  uint8_t m[kMaxTransferMessage];
  const std::u16string n158(158, u'n');
  // The returned length is a 12-byte header plus 2 bytes per kept unit: 12 + 2 × 158 = 328. The
  // "tail" is dropped.
  EXPECT_EQ(write_request(m, 1, 5, n158 + u"tail"), 328u);
  EXPECT_EQ(read_request_name(m, 328), n158);
  std::u16string pair = std::u16string(157, u'p') + u"\U0001F600";
  // 157 units plus a two-unit pair would make 159, over the 158 limit. The whole pair is dropped
  // rather than split, giving 12 + 314 bytes.
  EXPECT_EQ(write_request(m, 1, 5, pair), 12u + 2 * 157);
  EXPECT_EQ(read_transfer_u64(m), 5u);
  EXPECT_EQ(read_transfer_header(m).transfer_id, 1u);
  // A peer's name stops at a NUL; an odd byte is dropped.
  const uint8_t nul[] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'a', 0, 0, 0, 'b', 0, 'c'};
  EXPECT_EQ(read_request_name(nul, sizeof nul), u"a");
  const uint8_t odd[] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'a', 0, 'b'};
  EXPECT_EQ(read_request_name(odd, sizeof odd), u"a");
}

TEST(OfferPolicyTest, StrangersAreRefusedOnlyWhenTheSettingSaysSo) {
  const struct {
    bool strangers, auto_receive, incoming, contact;
    OfferAction action;
  } cases[] = {
      {false, false, true, false, OfferAction::refuse}, {false, true, true, false, OfferAction::refuse},
      {false, false, true, true, OfferAction::show},    {false, true, true, true, OfferAction::receive},
      {true, false, true, false, OfferAction::show},    {true, true, true, false, OfferAction::receive},
      {false, true, false, false, OfferAction::show},  // a file the user sends is always shown
  };
  // An outgoing file is always shown. An incoming file from a non-contact is refused unless
  // strangers are allowed. Otherwise auto_receive picks receive over show.
  for (const auto& c : cases)
    EXPECT_EQ(decide_offer(OfferRules{c.strangers, c.auto_receive, "/tmp"}, c.incoming, c.contact), c.action);
}

}  // namespace
}  // namespace olm
