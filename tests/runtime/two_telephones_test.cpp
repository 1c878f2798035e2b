// Two telephones over the in-memory network with real keys: a chat line goes from one to the other
// and is acknowledged (the receiver opens its call when the traffic arrives, as its main window
// would), and a file offered by one is received into the other's download folder.
#include <gtest/gtest.h>

#include <fstream>

#include "runtime/telephone.h"
#include "support/memory_datagram_network.h"
#include "support/node_test_util.h"
#include "support/test_telephone.h"
#include "transfer/transfer_engine.h"
#include "voice/call_session.h"
#include "voice/call_session_events.h"

namespace olm {
namespace {

using namespace std::chrono_literals;

class CallRecorder : public CallEvents, public CallSessionEvents {
 public:
  void open_call(PeerAddress from) override {
    std::lock_guard g(m);
    to_open.push_back(from);
  }
  void chat_line_received(WindowHandle, std::u16string text) override {
    std::lock_guard g(m);
    lines.push_back(text);
  }
  void chat_line_delivered(WindowHandle, uint64_t, uint64_t) override { ++delivered; }
  std::vector<PeerAddress> take_opens() {
    std::lock_guard g(m);
    return std::exchange(to_open, {});
  }
  std::vector<std::u16string> got() {
    std::lock_guard g(m);
    return lines;
  }
  std::mutex m;
  std::vector<PeerAddress> to_open;
  std::vector<std::u16string> lines;
  std::atomic<int> delivered{0};
};

TEST(TwoTelephones, ChatLineIsDeliveredAndAFileIsReceived) {
  test::TestFrontEnd ui;
  set_ui_messages(&ui);
  test::MemoryDatagramNetwork net;
  CallRecorder at_a, at_b;
  test::TestTelephone a(u"Alice Two", &net), b(u"Bob Two", &net, "[Files]\nAutoReceiveFiles=1\n");
  for (auto [t, rec] : {std::pair{&a, &at_a}, std::pair{&b, &at_b}}) {
    TelephoneOptions o;
    o.location = {t->folder / "test.set", t->folder.path()};
    o.sockets = &net;
    o.dns = &t->dns;
    o.refresh_tick = 0ms;
    o.call_tick = 100ms;
    o.call_events = rec;
    o.session_events = rec;
    t->telephone = std::make_unique<Telephone>(o);
    ASSERT_TRUE(t->telephone->start());
  }

  // Alice calls Bob's address and writes; Bob's side opens its call when the traffic arrives.
  const OpenCallResult call = a.telephone->open_call(PeerAddress{{}, net.ip(), b.address().port});
  ASSERT_EQ(call.kind, OpenCallResult::Kind::opened);
  a.telephone->call(call.call)->send_line(u"hello bob", 0, 9);
  ASSERT_TRUE(test::wait_until(
      [&] {
        for (const PeerAddress& from : at_b.take_opens()) b.telephone->open_call(from);
        return at_a.delivered > 0 && !at_b.got().empty();
      },
      60s));
  EXPECT_EQ(at_b.got().front(), u"hello bob");

  // A file: offered to Bob, received at once into his download folder under its own name.
  const std::filesystem::path file = a.folder / "notes.txt";
  std::ofstream(file) << std::string(5000, 'n');
  ASSERT_TRUE(a.telephone->send_file(PeerAddress{b.address().id, 0, 0}, file));
  const std::filesystem::path got = b.folder / "notes.txt";
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(got) && std::filesystem::file_size(got) == 5000; },
                               60s));
  EXPECT_EQ(b.telephone->lists().download_count(), 1u);

  a.telephone->call_closed(call.call);
  a.telephone->shutdown();
  b.telephone->shutdown();
  set_ui_messages(nullptr);
}

}  // namespace
}  // namespace olm
