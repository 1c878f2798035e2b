#include "voice/call_control.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "call_link.h"

namespace olm {
namespace {

using test::CallLink;

struct Notices final : CallControlListener {
  void state_changed(CallState s) override { states.push_back(s); }
  void ring() override { ++rings; }
  void line_received(std::u16string text) override { lines.push_back(std::move(text)); }
  void line_delivered(uint64_t start, uint64_t end) override { delivered.push_back({start, end}); }
  void peer_typing() override { ++typing; }
  std::vector<CallState> states;
  int rings = 0;
  std::vector<std::u16string> lines;
  std::vector<std::pair<uint64_t, uint64_t>> delivered;
  int typing = 0;
};

std::vector<uint8_t> message(uint32_t type, std::vector<uint8_t> rest = {}) {
  std::vector<uint8_t> b(4 + rest.size());
  store_le32(b.data(), type);
  for (size_t i = 0; i < rest.size(); ++i) b[4 + i] = rest[i];
  return b;
}

std::vector<uint8_t> chat_line(uint32_t number, std::u16string_view text) {
  std::vector<uint8_t> b(8 + 2 * text.size());
  store_le32(b.data(), CHAT_LINE);
  store_le32(b.data() + 4, number);
  for (size_t i = 0; i < text.size(); ++i) store_le16(b.data() + 8 + 2 * i, uint16_t(text[i]));
  return b;
}

// One control whose sent messages are recorded (side 0 of a link with no receiver).
struct One {
  ManualClock clock;
  CallLink link;
  Notices notices;
  CallControl control{PeerAddress{}, link.end(0), clock, &notices};

  void receive(const std::vector<uint8_t>& b) { control.receive(b.data(), b.size()); }
  void receive(uint32_t type) { receive(message(type)); }
  std::vector<uint32_t> sent() const { return link.sent_types(0); }
  void clear() {
    link.clear_record();
    notices = Notices();
  }
  // Brings the control to a state through the ordinary user actions and messages.
  void reach(CallState s) {
    switch (s) {
      case CallState::idle: break;
      case CallState::connection: control.send_line(u"hi", 0, 1); break;
      case CallState::abort: control.refuse(); break;
      case CallState::connected: receive(CALL_HELLO); break;
      case CallState::dialing: control.dial_or_hang_up(); break;
      case CallState::in_voice: control.answer(); break;
    }
    ASSERT_EQ(control.state(), s);
    clear();
  }
};

constexpr CallState kAll[] = {CallState::idle,      CallState::connection, CallState::abort,
                              CallState::connected, CallState::dialing,    CallState::in_voice};

TEST(CallControl, StateNamesAreTheStatusTexts) {
  const char* names[] = {"IDLE", "CONNECTION", "ABORT", "CONNECTED", "DIALING", "IN VOICE"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(call_state_name(CallState(i)), names[i]);
}

// Every received call message in every state: the state it leaves, what it answers, whether it
// rings. Rows for which a state is missing leave the state unchanged and send nothing.
TEST(CallControl, ReceivedMessagesByState) {
  using S = CallState;
  struct Row {
    uint32_t type;
    S from, to;
    std::vector<uint32_t> sends;
    bool rings;
  };
  std::vector<Row> rows;
  for (S s : kAll) rows.push_back({CALL_HELLO, s, S::connected, {CALL_HELLO_REPLY}, false});
  for (S s : kAll) {
    const bool below = s == S::idle || s == S::connection || s == S::abort;
    rows.push_back({CALL_HELLO_REPLY, s, below ? S::connected : s, {}, false});
  }
  rows.push_back({CALL_RING, S::idle, S::connected, {}, true});
  rows.push_back({CALL_RING, S::connection, S::connection, {}, true});
  rows.push_back({CALL_RING, S::connected, S::connected, {}, true});
  rows.push_back({CALL_RING, S::abort, S::abort, {CALL_HANGUP}, false});
  rows.push_back({CALL_RING, S::dialing, S::in_voice, {CALL_ACCEPT}, false});  // both sides called
  rows.push_back({CALL_RING, S::in_voice, S::in_voice, {CALL_ACCEPT}, false});
  for (S s : kAll) rows.push_back({CALL_HANGUP, s, S::idle, {}, false});
  for (S s : {S::idle, S::connection, S::abort, S::connected})
    rows.push_back({CALL_ACCEPT, s, s, {CALL_HANGUP}, false});
  rows.push_back({CALL_ACCEPT, S::dialing, S::in_voice, {}, false});
  rows.push_back({CALL_ACCEPT, S::in_voice, S::in_voice, {}, false});
  for (S s : kAll) rows.push_back({CHAT_TYPING, s, s, {}, false});
  for (S s : kAll) rows.push_back({77, s, s, {}, false});  // unknown types are ignored

  for (const Row& r : rows) {
    One one;
    one.reach(r.from);
    one.receive(r.type);
    const std::string what = "type " + std::to_string(r.type) + " in " + call_state_name(r.from);
    EXPECT_EQ(one.control.state(), r.to) << what;
    EXPECT_EQ(one.sent(), r.sends) << what;
    EXPECT_EQ(one.notices.rings, r.rings ? 1 : 0) << what;
    EXPECT_EQ(one.notices.states.empty(), r.to == r.from && r.type != CALL_HANGUP) << what;
    EXPECT_EQ(one.notices.typing, r.type == CHAT_TYPING ? 1 : 0) << what;
  }
}

TEST(CallControl, ShortBodiesAreIgnored) {
  One one;
  one.reach(CallState::dialing);
  one.control.tick();
  one.control.tick();
  ASSERT_EQ(one.control.tick_counter(), 2u);
  one.clear();
  const std::vector<std::vector<uint8_t>> bodies = {{}, {CALL_HANGUP, 0, 0}, chat_line(3, u""),
                                                    message(CHAT_ACK, {1, 0, 0})};
  for (const auto& b : bodies) one.receive(b);
  EXPECT_EQ(one.control.state(), CallState::dialing);
  EXPECT_TRUE(one.notices.lines.empty());
  EXPECT_EQ(one.sent(), std::vector<uint32_t>{});  // a CHAT_LINE of 8 bytes is not acknowledged
  // A body of at least 4 bytes counts as a sign of life even when its layout is short.
  EXPECT_EQ(one.control.tick_counter(), 0u);
}

TEST(CallControl, UserActions) {
  {
    One one;  // the call button dials, and hangs up while dialing or in voice
    one.control.dial_or_hang_up();
    EXPECT_EQ(one.control.state(), CallState::dialing);
    EXPECT_EQ(one.sent(), std::vector<uint32_t>{CALL_RING});
    one.clear();
    one.control.dial_or_hang_up();
    EXPECT_EQ(one.control.state(), CallState::idle);
    EXPECT_EQ(one.sent(), std::vector<uint32_t>{CALL_HANGUP});
  }
  {
    One one;  // answering sends nothing at once; the tick sends CALL_ACCEPT
    one.reach(CallState::connected);
    one.control.answer();
    EXPECT_EQ(one.control.state(), CallState::in_voice);
    EXPECT_TRUE(one.sent().empty());
    one.control.tick();
    EXPECT_EQ(one.sent(), std::vector<uint32_t>{CALL_ACCEPT});
  }
  {
    One one;  // refusing: ABORT and CALL_HANGUP
    one.reach(CallState::connected);
    one.control.refuse();
    EXPECT_EQ(one.control.state(), CallState::abort);
    EXPECT_EQ(one.sent(), std::vector<uint32_t>{CALL_HANGUP});
  }
  {
    One one;  // a line while IDLE opens the chat: CALL_HELLO, then the line
    one.control.send_line(u"hello", 10, 20);
    EXPECT_EQ(one.control.state(), CallState::connection);
    EXPECT_EQ(one.sent(), (std::vector<uint32_t>{CALL_HELLO, CHAT_LINE}));
    EXPECT_EQ(one.notices.states, std::vector<CallState>{CallState::connection});
  }
}

TEST(CallControl, TickRepeatsRequestsAndTimesOut) {
  {
    One one;  // DIALING: one ring at once and one per tick, 62 in all, IDLE on the 61st tick
    one.control.dial_or_hang_up();
    for (int t = 1; t <= 60; ++t) one.control.tick();
    EXPECT_EQ(one.control.state(), CallState::dialing);
    one.control.tick();
    EXPECT_EQ(one.control.state(), CallState::idle);
    EXPECT_EQ(one.link.count_sent(0, CALL_RING), 62u);
    one.control.tick();
    EXPECT_EQ(one.link.count_sent(0, CALL_RING), 62u);
  }
  {
    One one;  // ABORT ends on the fourth tick
    one.reach(CallState::abort);
    for (int t = 1; t <= 3; ++t) one.control.tick();
    EXPECT_EQ(one.control.state(), CallState::abort);
    one.control.tick();
    EXPECT_EQ(one.control.state(), CallState::idle);
  }
  {
    One one;  // IN VOICE: CALL_ACCEPT each tick; 21 silent ticks fall back to DIALING
    one.reach(CallState::in_voice);
    for (int t = 1; t <= 20; ++t) {
      one.control.tick();
      if (t == 15) one.receive(CALL_ACCEPT);  // any call message restarts the count
    }
    EXPECT_EQ(one.control.state(), CallState::in_voice);
    for (int t = 1; t <= 15; ++t) one.control.tick();
    EXPECT_EQ(one.control.state(), CallState::in_voice);  // 20 silent ticks
    one.control.tick();
    EXPECT_EQ(one.control.state(), CallState::dialing);  // the 21st
    EXPECT_EQ(one.link.count_sent(0, CALL_ACCEPT), 36u);
  }
  {
    One one;  // CONNECTION never gives up
    one.reach(CallState::connection);
    for (int t = 0; t < 500; ++t) one.control.tick();
    EXPECT_EQ(one.control.state(), CallState::connection);
    EXPECT_EQ(one.link.count_sent(0, CALL_HELLO), 500u);
    EXPECT_EQ(one.link.count_sent(0, CHAT_LINE), 0u);  // lines wait for CONNECTED
  }
}

// The duplicate filter over sequences of received line numbers: which copies are shown.
TEST(CallControl, DuplicateFilter) {
  struct Case {
    const char* name;
    std::vector<uint32_t> numbers;
    std::vector<bool> shown;
  };
  const Case cases[] = {
      {"in order", {0, 1, 2, 3}, {true, true, true, true}},
      {"repeats", {0, 1, 1, 2, 1, 2}, {true, true, false, true, false, false}},
      {"a resent line 0 is shown once", {0, 0, 0}, {true, false, false}},
      {"line 0 after others restarts", {0, 1, 2, 0, 1}, {true, true, true, true, true}},
      {"late lines inside the window", {5, 3, 4, 3, 1, 5}, {true, true, true, false, true, false}},
      {"31 below is filtered, 32 below restarts", {40, 9, 9, 8, 8}, {true, true, false, true, false}},
      {"a jump of 32 or more clears the bits", {1, 2, 40, 2, 39}, {true, true, true, true, true}},
      {"wrap of the numbering", {0xFFFFFFFEu, 0xFFFFFFFFu, 0xFFFFFFFEu}, {true, true, false}},
  };
  for (const Case& c : cases) {
    One one;
    std::vector<bool> shown;
    for (uint32_t n : c.numbers) {
      const size_t before = one.notices.lines.size();
      one.receive(chat_line(n, u"x"));
      shown.push_back(one.notices.lines.size() > before);
    }
    EXPECT_EQ(shown, c.shown) << c.name;
    EXPECT_EQ(one.link.count_sent(0, CHAT_ACK), c.numbers.size()) << c.name << ": every copy is acknowledged";
  }
}

TEST(CallControl, LinesAreCutTo160UnitsAndPeerTextIsBounded) {
  One one;
  const std::u16string long_line(200, u'a');
  one.control.send_line(long_line, 0, 0);
  // CALL_HELLO, then the line: 8 + 320 bytes.
  CallLink& link = one.link;
  std::vector<size_t> sizes;
  link.set_receiver(1, [&](const uint8_t*, size_t len) { sizes.push_back(len); });
  link.pump();
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[1], 8u + 320u);

  One other;
  std::vector<uint8_t> body = chat_line(0, std::u16string(3000, u'b'));
  body.push_back(0x41);  // an odd trailing byte is no code unit
  other.receive(body);
  ASSERT_EQ(other.notices.lines.size(), 1u);
  EXPECT_EQ(other.notices.lines[0], std::u16string(160, u'b'));
}

TEST(CallControl, AcknowledgementRemovesOnlyThatLine) {
  One one;
  one.control.send_line(u"a", 0, 1);
  one.control.send_line(u"b", 1, 2);
  one.control.send_line(u"c", 2, 3);
  one.receive(message(CHAT_ACK, {1, 0, 0, 0}));
  one.receive(message(CHAT_ACK, {1, 0, 0, 0}));  // again: nothing left to find
  one.receive(message(CHAT_ACK, {9, 0, 0, 0}));  // unknown
  EXPECT_EQ(one.control.pending_lines(), 2u);
  EXPECT_EQ(one.notices.delivered, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 2}}));
  one.receive(CALL_HELLO_REPLY);
  one.clear();
  one.control.tick();  // CONNECTED: the rest are resent, oldest first
  EXPECT_EQ(one.sent(), (std::vector<uint32_t>{CHAT_LINE, CHAT_LINE}));
}

TEST(CallControl, TypingNoticesAtMostEveryTwoSeconds) {
  One one;
  one.control.typing();  // the clock starts at creation
  one.clock.advance(2000);
  one.control.typing();
  EXPECT_EQ(one.link.count_sent(0, CHAT_TYPING), 0u);
  one.clock.advance(1);
  one.control.typing();
  EXPECT_EQ(one.link.count_sent(0, CHAT_TYPING), 1u);
  one.clock.advance(1500);
  one.control.typing();
  EXPECT_EQ(one.link.count_sent(0, CHAT_TYPING), 1u);
  one.clock.advance(501);
  one.control.typing();
  EXPECT_EQ(one.link.count_sent(0, CHAT_TYPING), 2u);
}

// Two controls over one link.
struct Pair {
  explicit Pair(CallLink::Faults f = {}) : link(f) {
    link.set_receiver(0, [this](const uint8_t* body, size_t n) { a.receive(body, n); });
    link.set_receiver(1, [this](const uint8_t* body, size_t n) { b.receive(body, n); });
  }
  void tick_both() {
    a.tick();
    b.tick();
    link.pump();
  }
  ManualClock clock;
  CallLink link;
  Notices na, nb;
  CallControl a{PeerAddress{}, link.end(0), clock, &na};
  CallControl b{PeerAddress{}, link.end(1), clock, &nb};
};

TEST(CallControl, CallsBetweenTwoPeers) {
  {
    Pair p;  // ring, answer, talk, hang up
    p.a.dial_or_hang_up();
    p.link.pump();
    EXPECT_EQ(p.b.state(), CallState::connected);
    EXPECT_EQ(p.nb.rings, 1);
    p.b.answer();
    p.tick_both();
    EXPECT_EQ(p.a.state(), CallState::in_voice);
    EXPECT_EQ(p.b.state(), CallState::in_voice);
    p.a.dial_or_hang_up();
    p.link.pump();
    EXPECT_EQ(p.a.state(), CallState::idle);
    EXPECT_EQ(p.b.state(), CallState::idle);
  }
  {
    Pair p;  // both press the call button at the same time
    p.a.dial_or_hang_up();
    p.b.dial_or_hang_up();
    p.link.pump();
    EXPECT_EQ(p.a.state(), CallState::in_voice);
    EXPECT_EQ(p.b.state(), CallState::in_voice);
  }
  {
    Pair p;  // refused: the caller is hung up on; ringing again while ABORT gets CALL_HANGUP
    p.a.dial_or_hang_up();
    p.link.pump();
    p.b.refuse();
    p.link.pump();
    EXPECT_EQ(p.a.state(), CallState::idle);
    EXPECT_EQ(p.b.state(), CallState::abort);
    p.a.dial_or_hang_up();
    p.link.pump();
    EXPECT_EQ(p.a.state(), CallState::idle);
    EXPECT_EQ(p.nb.rings, 1);
  }
  {
    Pair p;  // a stray CALL_ACCEPT ends the other side's call; CALL_HELLO drops a call to CONNECTED
    p.a.dial_or_hang_up();
    p.link.pump();
    p.b.answer();
    p.tick_both();
    ASSERT_EQ(p.a.state(), CallState::in_voice);
    p.b.receive(message(CALL_HELLO).data(), 4);
    EXPECT_EQ(p.b.state(), CallState::connected);
    p.link.pump();  // B's reply
    p.a.tick();     // A still in voice sends CALL_ACCEPT; B, not calling, hangs up
    p.link.pump();
    EXPECT_EQ(p.a.state(), CallState::idle);
  }
}

TEST(CallControl, CallSurvivesALossyLinkAndEndsByTimeOutsWhenCut) {
  Pair p({.loss = 0.3, .duplicate = 0.2, .reorder = 0.3, .seed = 99});
  p.a.dial_or_hang_up();
  p.link.pump();
  for (int t = 0; t < 10 && p.nb.rings == 0; ++t) p.tick_both();
  ASSERT_GE(p.nb.rings, 1);
  p.b.answer();
  for (int t = 0; t < 10 && p.a.state() != CallState::in_voice; ++t) p.tick_both();
  EXPECT_EQ(p.a.state(), CallState::in_voice);
  for (int t = 0; t < 60; ++t) p.tick_both();  // repeated CALL_ACCEPTs keep the call up
  EXPECT_EQ(p.a.state(), CallState::in_voice);
  EXPECT_EQ(p.b.state(), CallState::in_voice);
  p.link.set_faults({.loss = 1.0});  // the link is cut
  for (int t = 0; t < 21; ++t) p.tick_both();
  EXPECT_EQ(p.a.state(), CallState::dialing);
  for (int t = 0; t < 61; ++t) p.tick_both();
  EXPECT_EQ(p.a.state(), CallState::idle);
  EXPECT_EQ(p.b.state(), CallState::idle);
}

// Once the chat is open, every line arrives exactly once whatever the link loses, repeats or
// reorders. (While it opens, a CALL_HELLO overtaken by the first lines restarts the receiver's
// numbering when it arrives, so later copies of those lines would show again: the messages carry
// nothing that could tell them apart.)
TEST(CallControl, ChatLinesArriveExactlyOnceOverALossyLink) {
  Pair p;
  p.a.send_line(u"opening", 0, 0);
  p.link.pump();
  p.tick_both();
  ASSERT_EQ(p.a.state(), CallState::connected);
  ASSERT_EQ(p.b.state(), CallState::connected);
  ASSERT_EQ(p.a.pending_lines(), 0u);
  p.nb.lines.clear();
  p.na.delivered.clear();
  p.link.set_faults({.loss = 0.3, .duplicate = 0.3, .reorder = 0.3, .seed = 7});
  std::vector<std::u16string> sent;
  for (int i = 0; i < 60; ++i) {
    sent.push_back(u"line " + std::u16string(1, char16_t(u'A' + i % 26)) + char16_t(u'0' + i / 26));
    p.a.send_line(sent.back(), uint64_t(i), uint64_t(i) + 1);
    if (i % 3 == 0) p.tick_both();
    p.link.pump();
  }
  for (int t = 0; t < 200 && p.a.pending_lines() > 0; ++t) p.tick_both();
  EXPECT_EQ(p.a.pending_lines(), 0u);
  std::multiset<std::u16string> got(p.nb.lines.begin(), p.nb.lines.end());
  EXPECT_EQ(got, std::multiset<std::u16string>(sent.begin(), sent.end()));
  EXPECT_EQ(p.nb.lines.size(), sent.size());
  EXPECT_EQ(p.na.delivered.size(), sent.size());

  // Sent one after the other's acknowledgement, as a person chats, they also arrive in order.
  p.nb.lines.clear();
  for (int i = 0; i < 20; ++i) {
    p.a.send_line(sent[size_t(i)], 0, 0);
    p.link.pump();
    for (int t = 0; t < 50 && p.a.pending_lines() > 0; ++t) p.tick_both();
  }
  EXPECT_EQ(p.nb.lines, std::vector<std::u16string>(sent.begin(), sent.begin() + 20));
}

}  // namespace
}  // namespace olm
