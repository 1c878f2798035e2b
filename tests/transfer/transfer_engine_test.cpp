// Two engines over a hand-pumped in-memory link with a manual clock: whole files, the send window,
// the receiver's early-chunk slots, cancel and reject from either side, the time limits, a peer
// that vanishes, a file that changes while it is sent, and automatic receiving and refusal.
#include <gtest/gtest.h>

#include <set>

#include "base/utf16_text.h"
#include "transfer_pair.h"

namespace olm {
namespace {

using test::folder_names;
using test::read_bytes;
using TS = TransferState;

class TransferEngineTest : public test::TransferPair {};

TEST_F(TransferEngineTest, WholeFilesArriveByteIdenticalAndAreListedAsDownloads) {
  auto_receive(1);
  int n = 0;
  for (size_t size : {size_t(1), size_t(316), size_t(317), size_t(4) << 20}) {
    SCOPED_TRACE(size);
    const std::string name = "file" + std::to_string(size) + ".bin";
    const auto src = make_file(0, name, size, uint32_t(size));
    link.clear_sent();
    const TransferId id = send(0, src);
    ASSERT_TRUE(run_until([&] { return in_state(0, id, TS::finished); }, 60'000));
    const auto rid = events[1].last_incoming();
    ASSERT_TRUE(in_state(1, rid, TS::finished));

    const auto dst = in[1] / name;
    EXPECT_EQ(read_bytes(dst), read_bytes(src));
    EXPECT_EQ(folder_names(in[1]).size(), size_t(++n));  // no partial file is left beside it
    struct stat st;
    ASSERT_EQ(::stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u) << "a received file is never executable";

    // Chunks of 316 bytes, the last one shorter; each sent once over a clean link.
    const auto data = link.sent_to(1, FT_DATA);
    EXPECT_EQ(data.size(), chunk_count_for(size));
    EXPECT_EQ(data.back().body.size(), 12 + (size - 1) % 316 + 1);

    // The receiver lists the file first, with the sender and the sender's name.
    ASSERT_EQ(lists[1].download_count(), size_t(n));
    const auto d = lists[1].download_at(0);
    EXPECT_EQ(d->path, utf8_to_utf16(dst.string()));
    EXPECT_EQ(d->user, u"Alice");
    EXPECT_EQ(d->sender, link.address(0));
    EXPECT_EQ(events[1].downloads(), n);
    EXPECT_EQ(engine[1]->snapshot(*rid)->name, utf8_to_utf16(dst.string()));
  }
  EXPECT_EQ(lists[0].download_count(), 0u);
  for (const char* line : {"File Transfer: File transfer is started", "File Transfer: Received request for file transfer",
                           "File Transfer: File transfer is accepted", "File Transfer: File transfer was accepted"})
    EXPECT_EQ(log.count_prefix(line), 4u) << line;
  EXPECT_EQ(log.count_prefix("File Transfer: File transfer is finished"), 8u);  // both sides

  // Ended transfers stay 30 seconds, then go with "File transfer closed".
  step(29'000);
  EXPECT_EQ(engine[0]->snapshots().size(), 4u);
  step(1'000);
  EXPECT_TRUE(engine[0]->snapshots().empty());
  EXPECT_TRUE(engine[1]->snapshots().empty());
  EXPECT_EQ(events[0].closed().size(), 4u);
  EXPECT_EQ(log.count_prefix("File Transfer: File transfer closed"), 8u);
}

TEST_F(TransferEngineTest, FilesCrossALossyReorderingDuplicatingLinkBothWaysAtOnce) {
  link.loss = 0.2;
  link.duplication = 0.1;
  link.reorder = true;
  auto_receive(0);
  auto_receive(1);
  const auto a = make_file(0, "from-a.bin", 1 << 20, 7), b = make_file(1, "from-b.bin", (1 << 20) + 5, 8);
  const TransferId ia = send(0, a), ib = send(1, b);
  ASSERT_TRUE(run_until([&] { return in_state(0, ia, TS::finished) && in_state(1, ib, TS::finished); }, 1'200'000));
  ASSERT_TRUE(run_until([&] { return lists[0].download_count() == 1 && lists[1].download_count() == 1; }, 10'000));
  EXPECT_EQ(read_bytes(in[1] / "from-a.bin"), read_bytes(a));
  EXPECT_EQ(read_bytes(in[0] / "from-b.bin"), read_bytes(b));
  EXPECT_EQ(folder_names(in[0]), std::vector<std::string>{"from-b.bin"});
  EXPECT_GT(link.sent_to(1, FT_DATA).size(), chunk_count_for(1 << 20) * 5 / 4);  // lost chunks went again
  EXPECT_EQ(folder_names(in[1]), std::vector<std::string>{"from-a.bin"});
  // Late duplicates never turn a finished transfer into a cancelled one.
  for (const auto& s : {engine[0]->snapshots(), engine[1]->snapshots()})
    for (const auto& t : s) EXPECT_EQ(t.state, TS::finished);
  EXPECT_EQ(log.count_prefix("File Transfer: File transfer was cancelled"), 0u);
}

TEST_F(TransferEngineTest, AtMostTenChunksAreInFlightAndAnAckReleasesTheNext) {
  auto_receive(1);
  // Only the acknowledgement of chunk 3 gets through.
  link.drop = [](const test::LinkDatagram& d) { return d.subtype() == FT_ACK && d.index() != 3; };
  const TransferId id = send(0, make_file(0, "window.bin", 316 * 30));
  link.pump();  // request, accept, the first window and its answers, all at one moment
  ASSERT_TRUE(in_state(0, id, TS::sending));
  std::set<uint64_t> first;
  for (const auto& d : link.sent_to(1, FT_DATA)) first.insert(d.index());
  std::set<uint64_t> expected;
  for (uint64_t i = 0; i <= 10; ++i) expected.insert(i);
  EXPECT_EQ(first, expected);
  EXPECT_EQ(link.sent_to(1, FT_DATA).size(), 11u);

  // 250 ms later the ten unacknowledged chunks go again, nothing beyond them.
  link.clear_sent();
  step(200);
  EXPECT_TRUE(link.sent_to(1, FT_DATA).empty());
  step(50);
  std::set<uint64_t> again;
  for (const auto& d : link.sent_to(1, FT_DATA)) again.insert(d.index());
  expected.erase(3);
  EXPECT_EQ(again, expected);
  EXPECT_EQ(engine[0]->snapshot(id)->next_chunk, 11u);
}

// The sender's side is played by hand: messages go straight into the receiving engine.
class ReceiverTest : public test::TransferPair {
 protected:
  void SetUp() override {
    TransferPair::SetUp();
    link.attach(1, nullptr);  // what the receiver sends is only recorded
    auto_receive(1);
  }
  void deliver(const std::vector<uint8_t>& m) { engine[1]->on_secured(link.address(0), m.data(), m.size()); }
  void request(uint32_t wire, uint64_t size, const std::u16string& name) {
    std::vector<uint8_t> m(kMaxTransferMessage);
    m.resize(write_request(m.data(), wire, size, name));
    deliver(m);
  }
  void data(uint32_t wire, uint64_t index, const std::vector<uint8_t>& file, size_t len = 0) {
    const size_t start = size_t(index) * kChunkBytes;
    if (!len) len = std::min(kChunkBytes, file.size() - std::min(start, file.size()));
    std::vector<uint8_t> m(12 + len);
    write_transfer_header(m.data(), wire, FT_DATA);
    write_transfer_u64(m.data(), index);
    for (size_t i = 0; i < len && start + i < file.size(); ++i) m[12 + i] = file[start + i];
    deliver(m);
  }
  void bare(uint32_t wire, uint8_t subtype) {
    std::vector<uint8_t> m(4);
    write_transfer_header(m.data(), wire, subtype);
    deliver(m);
  }
  std::vector<uint64_t> acks() {
    std::vector<uint64_t> v;
    for (const auto& d : link.sent_to(0, FT_ACK)) v.push_back(d.index());
    link.clear_sent();
    return v;
  }
  std::vector<uint8_t> answers() {
    std::vector<uint8_t> v;
    for (const auto& d : link.sent()) v.push_back(d.subtype());
    link.clear_sent();
    return v;
  }
};

TEST_F(ReceiverTest, EarlyChunksWaitInTenSlotsAndAreWrittenInOrder) {
  const auto file = test::random_bytes(316 * 14 + 100, 3);  // 15 chunks
  request(0x123456, file.size(), u"slots.bin");
  const auto id = events[1].last_incoming();
  ASSERT_TRUE(in_state(1, id, TS::receiving));
  EXPECT_EQ(answers(), std::vector<uint8_t>{FT_ACCEPT});

  data(0x123456, 1, file);
  data(0x123456, 2, file);
  EXPECT_EQ(engine[1]->snapshot(*id)->next_chunk, 0u);
  data(0x123456, 0, file);
  EXPECT_EQ(acks(), (std::vector<uint64_t>{1, 2, 0}));
  EXPECT_EQ(engine[1]->snapshot(*id)->next_chunk, 3u);

  data(0x123456, 0, file);  // already written: acknowledged again
  EXPECT_EQ(acks(), std::vector<uint64_t>{0});

  // Chunks 4..13 fill the ten slots; a duplicate of a held one is acknowledged and takes no slot;
  // the eleventh early chunk is dropped unanswered.
  for (uint64_t i = 4; i <= 13; ++i) data(0x123456, i, file);
  data(0x123456, 9, file);
  data(0x123456, 14, file);
  EXPECT_EQ(acks(), (std::vector<uint64_t>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 9}));

  // Out of range, or of the wrong length for its place: dropped.
  data(0x123456, 15, file);
  data(0x123456, 3, file, 100);
  data(0x123456, 14, file, 316);
  EXPECT_TRUE(acks().empty());
  EXPECT_EQ(engine[1]->snapshot(*id)->next_chunk, 3u);

  data(0x123456, 3, file);  // fills the gap: 3..13 are written
  EXPECT_EQ(engine[1]->snapshot(*id)->next_chunk, 14u);
  data(0x123456, 14, file);  // the one that was dropped comes again
  EXPECT_EQ(acks(), (std::vector<uint64_t>{3, 14}));
  ASSERT_TRUE(in_state(1, id, TS::finished));
  EXPECT_EQ(read_bytes(in[1] / "slots.bin"), file);

  // Data after the end is answered with FT_FINISHED.
  data(0x123456, 14, file);
  EXPECT_EQ(answers(), std::vector<uint8_t>{FT_FINISHED});
}

TEST_F(ReceiverTest, MessagesWithoutARecordOrOutOfPlaceGetTheProtocolsAnswers) {
  const std::vector<uint8_t> none;
  data(0x42, 0, test::random_bytes(316, 1));
  EXPECT_EQ(answers(), std::vector<uint8_t>{FT_CANCEL});
  bare(0x42, FT_CANCEL);
  EXPECT_EQ(answers(), std::vector<uint8_t>{FT_CANCEL_ACK});
  bare(0x42, FT_ACK);
  EXPECT_EQ(answers(), std::vector<uint8_t>{FT_CANCEL});
  for (uint8_t s : {uint8_t(FT_PENDING), uint8_t(FT_ACCEPT), uint8_t(FT_REJECT), uint8_t(FT_CANCEL_ACK),
                    uint8_t(FT_FINISHED), uint8_t(9), uint8_t(255)})
    bare(0x42, s);
  deliver({1, 2, 3});
  deliver({0, 0, 0, 0, 5, 6});  // a request too short to carry a size
  EXPECT_TRUE(answers().empty());

  // A request for an empty or absurdly large file is rejected without an offer.
  request(0x43, 0, u"empty");
  request(0x44, kMaxTransferSize + 1, u"huge");
  request(0x45, ~uint64_t(0), u"huger");
  EXPECT_EQ(answers(), (std::vector<uint8_t>{FT_REJECT, FT_REJECT, FT_REJECT}));
  EXPECT_TRUE(events[1].offers().empty());

  // The largest size allowed is offered; FT_FINISHED does not end a transfer being received.
  request(0x46, kMaxTransferSize, u"big");
  const auto id = events[1].last_incoming();
  ASSERT_TRUE(id);
  EXPECT_EQ(engine[1]->snapshot(*id)->chunk_count, chunk_count_for(kMaxTransferSize));
  bare(0x46, FT_FINISHED);
  EXPECT_TRUE(in_state(1, id, TS::receiving));
  // A repeated request while receiving is answered FT_ACCEPT again.
  link.clear_sent();
  request(0x46, kMaxTransferSize, u"big");
  EXPECT_EQ(answers(), std::vector<uint8_t>{FT_ACCEPT});
  engine[1]->cancel(*id);
  EXPECT_TRUE(folder_names(in[1]).empty());
}

TEST_F(ReceiverTest, OfferedNamesNeverLeaveTheFolderNorReplaceAnything) {
  test::write_text(root / "victim.txt", "keep");
  std::filesystem::create_symlink(root / "victim.txt", in[1] / "link.txt");
  test::write_text(in[1] / "exists.txt", "old");
  struct Case {
    std::u16string offered;
    std::string saved;
  } cases[] = {
      {u"../../x", "x"},
      {u"a/b", "b"},
      {u"..\\x2", "x2"},
      {u"line\nbreak", "line_break"},
      {u"..", "received file"},
      {u"link.txt", "link (1).txt"},
      {u"exists.txt", "exists (1).txt"},
      {u"exists.txt", "exists (2).txt"},
  };
  uint32_t wire = 0x100;
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.offered));
    const auto body = test::random_bytes(20, wire);
    request(++wire, body.size(), c.offered);
    data(wire, 0, body);
    ASSERT_TRUE(in_state(1, events[1].last_incoming(), TS::finished));
    EXPECT_EQ(read_bytes(in[1] / c.saved), body);
    EXPECT_EQ(lists[1].download_at(0)->path, utf8_to_utf16((in[1] / c.saved).string()));
  }
  EXPECT_EQ(test::read_text(root / "victim.txt"), "keep");
  EXPECT_TRUE(std::filesystem::is_symlink(in[1] / "link.txt"));
  EXPECT_EQ(test::read_text(in[1] / "exists.txt"), "old");
  EXPECT_EQ(folder_names(root.path()), (std::vector<std::string>{"in0", "in1", "out0", "out1", "victim.txt"}));
}

TEST_F(TransferEngineTest, EitherSideCancelsAndNoPartialFileRemains) {
  for (int canceller : {0, 1}) {
    SCOPED_TRACE(canceller);
    auto_receive(1);
    link.drop = [](const test::LinkDatagram& d) { return d.subtype() == FT_ACK; };  // the transfer stalls
    const TransferId id = send(0, make_file(0, "stall.bin", 316 * 40));
    ASSERT_TRUE(run_until([&] { return in_state(0, id, TS::sending); }, 5'000));
    const TransferId rid = *events[1].last_incoming();
    ASSERT_TRUE(in_state(1, rid, TS::receiving));
    EXPECT_EQ(folder_names(in[1]).size(), 1u);  // the partial file, under a temporary name

    engine[canceller]->cancel(canceller ? rid : id);
    EXPECT_EQ(state(canceller, canceller ? rid : id), TS::cancelling);
    link.pump();
    EXPECT_EQ(state(0, id), TS::cancelled);
    EXPECT_EQ(state(1, rid), TS::cancelled);
    EXPECT_TRUE(folder_names(in[1]).empty());
    link.drop = nullptr;
    step(30'000);
    EXPECT_TRUE(engine[0]->snapshots().empty());
    EXPECT_TRUE(engine[1]->snapshots().empty());
  }
  EXPECT_EQ(log.count_prefix("File Transfer: File transfer is cancelled"), 2u);
  EXPECT_EQ(log.count_prefix("File Transfer: File transfer was cancelled"), 2u);
  EXPECT_EQ(lists[1].download_count(), 0u);
}

TEST_F(TransferEngineTest, ARejectedOfferEndsTheSendersTransfer) {
  const TransferId id = send(0, make_file(0, "no.bin", 10));
  link.pump();
  const TransferId rid = *events[1].last_incoming();
  EXPECT_EQ(state(1, rid), TS::offered);
  engine[1]->cancel(rid);
  link.pump();
  EXPECT_EQ(state(0, id), TS::cancelled);
  EXPECT_EQ(log.count_prefix("File Transfer: File transfer was rejected"), 1u);
  // The rejecting side repeats FT_CANCEL until it is acknowledged.
  EXPECT_EQ(state(1, rid), TS::cancelling);
  step(2'500);
  EXPECT_EQ(state(1, rid), TS::cancelled);
  // Closing an ended transfer removes it at the next tick.
  engine[0]->cancel(id);
  step(50);
  EXPECT_FALSE(engine[0]->snapshot(id));
  EXPECT_EQ(events[0].closed(), std::vector<TransferId>{id});
}

TEST_F(TransferEngineTest, AnUnansweredOfferTimesOutAfterThirtySecondsAndTheNextRequestIsRejected) {
  const TransferId id = send(0, make_file(0, "wait.bin", 1000));
  link.pump();
  const TransferId rid = *events[1].last_incoming();
  // While the user decides, the sender's repeats are answered FT_PENDING.
  ASSERT_TRUE(run_until([&] { return !link.sent_to(0, FT_PENDING).empty(); }, 2'600));
  ASSERT_TRUE(run_until([&] { return state(1, rid) != TS::offered; }, 30'000));
  EXPECT_EQ(state(1, rid), TS::timed_out);
  EXPECT_EQ(log.count_prefix("File Transfer: File transfer timeout"), 1u);
  ASSERT_TRUE(run_until([&] { return state(0, id) == TS::cancelled; }, 2'600));
  EXPECT_EQ(log.count_prefix("File Transfer: File transfer was rejected"), 1u);
}

TEST_F(TransferEngineTest, ARequestNobodyAnswersIsRepeatedEveryTwoAndAHalfSecondsForTenMinutes) {
  link.drop = [](const test::LinkDatagram&) { return true; };
  const TransferId id = send(0, make_file(0, "void.bin", 1000));
  step(10'000);  // one tick 10 s later repeats once
  EXPECT_EQ(link.sent_to(1, FT_REQUEST).size(), 2u);
  for (int i = 0; i < 4; ++i) step(2'500);
  EXPECT_EQ(link.sent_to(1, FT_REQUEST).size(), 6u);
  clock.advance(600'000 - 20'000 - 1);
  engine[0]->tick();
  EXPECT_EQ(state(0, id), TS::requesting);
  step(1);
  EXPECT_EQ(state(0, id), TS::timed_out);
  EXPECT_EQ(log.count_prefix("File Transfer: File transfer timeout"), 1u);
}

TEST_F(TransferEngineTest, APeerThatVanishesMidTransferTimesOutOnBothSides) {
  auto_receive(1);
  bool gone = false;
  link.drop = [&](const test::LinkDatagram& d) { return gone || (d.subtype() == FT_ACK && d.index() >= 20); };
  const TransferId id = send(0, make_file(0, "gone.bin", 316 * 100));
  ASSERT_TRUE(run_until([&] { return in_state(0, id, TS::sending); }, 5'000));
  const TransferId rid = *events[1].last_incoming();
  gone = true;
  link.clear_sent();
  // Chunks go again every 250 ms, into the void, until ten minutes pass without an answer.
  for (int i = 0; i < 4; ++i) step(250);
  EXPECT_EQ(link.sent_to(1, FT_DATA).size(), 40u);
  ASSERT_TRUE(run_until([&] { return state(0, id) == TS::timed_out; }, 600'000));
  EXPECT_EQ(state(1, rid), TS::timed_out);
  EXPECT_TRUE(folder_names(in[1]).empty()) << "the receiver deletes the partial file";
  EXPECT_EQ(log.count_prefix("File Transfer: File transfer timeout"), 2u);
}

TEST_F(TransferEngineTest, AFileThatChangesSizeWhileSentEndsTheTransfer) {
  for (bool grow : {false, true}) {
    SCOPED_TRACE(grow);
    auto_receive(1);
    link.drop = [](const test::LinkDatagram& d) { return d.subtype() == FT_ACK; };
    const auto src = make_file(0, "moving.bin", 316 * 15);
    const TransferId id = send(0, src);
    ASSERT_TRUE(run_until([&] { return in_state(0, id, TS::sending); }, 5'000));
    const TransferId rid = *events[1].last_incoming();
    std::filesystem::resize_file(src, grow ? 316 * 15 + 1 : 316 * 12);
    link.drop = nullptr;
    step(250);  // the resent chunks are acknowledged and the window moves on
    EXPECT_EQ(state(0, id), TS::cancelled);
    EXPECT_EQ(state(1, rid), TS::cancelled);
    EXPECT_TRUE(folder_names(in[1]).empty());
    step(30'000);
  }
  EXPECT_EQ(log.count_prefix("File Transfer: File changed while it was sent"), 2u);
  EXPECT_EQ(lists[1].download_count(), 0u);
}

TEST_F(TransferEngineTest, OffersFromStrangersAreRefusedWhenTheSettingSaysSo) {
  events[1].rules = OfferRules{false, false, in[1]};
  for (bool contact : {false, true}) {
    events[1].from_contact = contact;
    const TransferId id = send(0, make_file(0, "offer.bin", 10));
    link.pump();
    const TransferId rid = *events[1].last_incoming();
    if (contact) {
      EXPECT_EQ(state(1, rid), TS::offered);  // shown to the user
      continue;
    }
    EXPECT_EQ(state(1, rid), TS::cancelling);
    EXPECT_EQ(log.count_prefix("File Transfer: File transfer is cancelled"), 1u);
    step(2'500);  // FT_CANCEL on the repeat timer ends it on both sides
    EXPECT_EQ(state(0, id), TS::cancelled);
    EXPECT_EQ(state(1, rid), TS::cancelled);
  }
}

TEST_F(TransferEngineTest, FilesThatCannotBeSentOrCreatedAreReported) {
  std::filesystem::create_directories(out[0] / "folder");
  test::write_text(out[0] / "empty", "");
  EXPECT_FALSE(engine[0]->send_file(link.address(1), out[0] / "missing"));
  EXPECT_FALSE(engine[0]->send_file(link.address(1), out[0] / "folder"));
  EXPECT_FALSE(engine[0]->send_file(link.address(1), out[0] / "empty"));
  EXPECT_EQ(boxes.shown(), (std::vector<std::string>{"Error|Can't open file for transfer|0",
                                                     "Error|Can't open file for transfer|0", "Error|File is empty|0"}));

  send(0, make_file(0, "x.bin", 10));
  link.pump();
  const TransferId rid = *events[1].last_incoming();
  EXPECT_FALSE(engine[1]->accept(rid, root / "no-such-folder" / "x.bin", false));
  EXPECT_EQ(boxes.shown().back(), "Error|Can't create file|0");
  EXPECT_EQ(state(1, rid), TS::offered);
  EXPECT_TRUE(engine[1]->accept(rid, in[1] / "x.bin", false));
  EXPECT_FALSE(engine[1]->accept(rid, in[1] / "x.bin", false));  // once only
  link.pump();
  EXPECT_EQ(state(1, rid), TS::finished);
}

TEST_F(TransferEngineTest, StoppingClosesEveryTransferAndRemovesPartialFiles) {
  auto_receive(1);
  link.drop = [](const test::LinkDatagram& d) { return d.subtype() == FT_ACK; };
  const TransferId id = send(0, make_file(0, "stop.bin", 316 * 40));
  ASSERT_TRUE(run_until([&] { return in_state(0, id, TS::sending); }, 5'000));
  ASSERT_EQ(folder_names(in[1]).size(), 1u);
  engine[1]->stop();
  EXPECT_TRUE(folder_names(in[1]).empty());
  EXPECT_EQ(events[1].closed().size(), 1u);
  EXPECT_TRUE(engine[1]->snapshots().empty());
  link.drop = nullptr;
  step(250);  // later messages are ignored
  EXPECT_TRUE(engine[1]->snapshots().empty());
  EXPECT_TRUE(folder_names(in[1]).empty());
}

TEST_F(TransferEngineTest, TheTickThreadDrivesTransfersOnItsOwn) {
  // The real clock and the engines' own 50 ms tick: a lost request is repeated by the thread.
  TransferOptions o;
  test::MemoryLink real;
  test::TransferRecorder ev;
  o.sender = &real.sender(0);
  o.events = &ev;
  TransferEngine e(o);
  ASSERT_TRUE(e.start());
  EXPECT_FALSE(e.start());
  auto id = e.send_file(real.address(1), make_file(0, "t.bin", 5));
  ASSERT_TRUE(id);
  EXPECT_TRUE(test::wait_until([&] { return real.sent_to(1, FT_REQUEST).size() >= 2; }));
  e.stop();
  EXPECT_FALSE(e.snapshot(*id));
}

}  // namespace
}  // namespace olm
