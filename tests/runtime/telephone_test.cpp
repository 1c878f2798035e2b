#include "runtime/telephone.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "identity/file_signature.h"
#include "identity/key_pair.h"
#include "identity/password_store.h"
#include "net/udp_node.h"
#include "netenv/network_environment.h"
#include "netenv/port_mapper.h"
#include "store/stored_lists.h"
#include "support/memory_datagram_network.h"
#include "support/node_test_util.h"
#include "support/test_telephone.h"
#include "voice/call_router.h"

namespace olm {
namespace {

namespace fs = std::filesystem;
using test::TestTelephone;

class TelephoneTest : public ::testing::Test {
 protected:
  void SetUp() override { set_ui_messages(&ui_); }
  void TearDown() override { set_ui_messages(nullptr); }
  test::TestFrontEnd ui_;
  test::MemoryDatagramNetwork net_;
};

TEST_F(TelephoneTest, StartsInOrderAndLeavesEveryFileBehindAtShutdown) {
  TestTelephone alice(u"Alice Runtime", &net_);
  ASSERT_TRUE(alice.telephone->start());
  Telephone& t = *alice.telephone;
  EXPECT_TRUE(t.running());
  EXPECT_EQ(alice.observer.events(),
            (std::vector<std::string>{"startup_begun", "status 0 chosen", "startup_finished"}));
  // The key file is loaded and gives the node its identifier; the node receives; status online.
  const KeyPair& kp = test::key_pair_for(u"Alice Runtime");
  EXPECT_EQ(t.own_address().id, test::id_of(kp));
  EXPECT_TRUE(t.node().receiving());
  EXPECT_EQ(t.status(), UserStatus::online);
  EXPECT_TRUE(fs::exists(alice.folder / "seed.bin"));  // loaded and written back at start-up
  // No signature yet: trust is ignored, and said so.
  EXPECT_EQ(ui_.shown(), (std::vector<std::string>{
                             "Warning|Wrong user list signature. All authorizations will be ignored"}));

  t.lists().add_contact(PeerAddress{test::make_id(7), 1, 2}, u"Bob", u"Bob", 1);
  EXPECT_TRUE(t.save_contacts());
  t.shutdown();
  EXPECT_FALSE(t.running());
  for (const char* f : {"test.set", "user.xml", "downloads.xml", "seed.bin", "likes.xml.sig"})
    EXPECT_TRUE(fs::exists(alice.folder / f)) << f;
  // The signature written at shutdown covers the contacts file as it is.
  EXPECT_TRUE(verify_file(alice.folder / "likes.xml", kp.record));
  t.shutdown();  // idempotent
}

TEST_F(TelephoneTest, MissingSettingsFileStartsWithDefaults) {
  TestTelephone alice(u"Alice Runtime", &net_);
  fs::remove(alice.folder / "test.set");
  ASSERT_TRUE(alice.telephone->start());
  const Settings s = alice.telephone->settings();
  EXPECT_EQ(s.local_port, 31265);  // the default (a port of the in-memory network here)
  EXPECT_EQ(s.key_file, alice.folder / "olm.key");
  EXPECT_TRUE(alice.telephone->running());
  alice.telephone->shutdown();
  EXPECT_TRUE(fs::exists(alice.folder / "test.set"));
}

TEST_F(TelephoneTest, BadContactSignatureClearsTrustUntilSignedAgain) {
  TestTelephone alice(u"Alice Runtime", &net_);
  test::write_text(alice.folder / "likes.xml",
                   "<?xml version=\"1.0\"?>\n<likes>\n\t<node ip=\"1.2.3.4\" port=\"5\" id=\"00000001 00000002 "
                   "00000003 00000004 00000005 00000006 00000007 00000008\" name=\"Bob\" trust=\"true\"/>\n</likes>\n");
  test::write_text(alice.folder / "likes.xml.sig", std::string(1056, 'x'));
  ASSERT_TRUE(alice.telephone->start());
  NodeId bob;
  bob.w = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(alice.telephone->lists().trust_of(bob), 0);
  alice.telephone->shutdown();
  EXPECT_TRUE(verify_file(alice.folder / "likes.xml", test::key_pair_for(u"Alice Runtime").record));
}

TEST_F(TelephoneTest, AwayFollowsIdleTimeUnlessChosenOrInACall) {
  TestTelephone alice(u"Alice Runtime", &net_, "[Privacy]\nAwayTimeout=1\n");
  ASSERT_TRUE(alice.telephone->start());
  Telephone& t = *alice.telephone;
  alice.idle.minutes = 1;
  t.refresh_tick();
  EXPECT_EQ(t.status(), UserStatus::idle_away);
  alice.idle.minutes = 0;
  t.refresh_tick();
  EXPECT_EQ(t.status(), UserStatus::online);

  bool in_call = true;
  t.set_call_busy_query([&] { return in_call; });
  alice.idle.minutes = 5;
  t.refresh_tick();
  EXPECT_EQ(t.status(), UserStatus::online);  // a call keeps the user online

  t.go_away();
  alice.idle.minutes = 0;
  t.refresh_tick();
  EXPECT_EQ(t.status(), UserStatus::away);  // chosen: idle time no longer matters
  t.go_online();
  EXPECT_EQ(t.status(), UserStatus::online);
  const auto ev = alice.observer.events();
  EXPECT_EQ(std::vector<std::string>(ev.end() - 4, ev.end()),
            (std::vector<std::string>{"status 1", "status 0", "status 2 chosen", "status 0 chosen"}));
  t.shutdown();
}

TEST_F(TelephoneTest, OpenCallFollowsTheContactRuleAndRaisesAnOpenCall) {
  TestTelephone alice(u"Alice Runtime", &net_, "[Privacy]\nAllowAnyone=0\n");
  ASSERT_TRUE(alice.telephone->start());
  Telephone& t = *alice.telephone;
  const PeerAddress stranger{test::make_id(3), 0x01020304, 5};
  EXPECT_EQ(t.open_call(stranger).kind, OpenCallResult::Kind::refused);
  t.lists().add_contact(stranger, u"Carol", u"Carol", 0);
  // A contact the node and the table do not know: a lookup starts, no call opens.
  EXPECT_EQ(t.open_call(stranger).kind, OpenCallResult::Kind::looking_up);

  Settings s = t.settings();
  s.allow_anyone = 1;
  t.apply_settings(s);
  // "Connect to...": an address without identifier opens at once; a second open raises it.
  const PeerAddress by_address{{}, 0x01020304, 5};
  const OpenCallResult first = t.open_call(by_address);
  ASSERT_EQ(first.kind, OpenCallResult::Kind::opened);
  const OpenCallResult again = t.open_call(by_address);
  EXPECT_EQ(again.kind, OpenCallResult::Kind::raised);
  EXPECT_EQ(again.call, first.call);
  t.call_closed(first.call);
  EXPECT_EQ(t.open_call(by_address).kind, OpenCallResult::Kind::opened);
  t.shutdown();
}

// Shutdown while a peer's handshake waits for the password prompt: the prompt is released, the
// handler ends, and everything is joined (a deadlock would hang here).
TEST_F(TelephoneTest, ShutdownDuringAHandshakeWaitingForThePasswordPrompt) {
  TestTelephone alice(u"Alice Runtime", &net_), bob(u"Bob Runtime", &net_);
  ASSERT_TRUE(alice.telephone->start());
  ASSERT_TRUE(bob.telephone->start());
  // Alice forgets her password; her next handshake must ask for it, and the prompt hangs.
  alice.telephone->passwords().store(nullptr, 0, 0);
  ui_.hold_prompts(true);
  PeerAddress to = alice.address();
  const uint8_t body[4] = {1, 0, 0, 0};
  for (int i = 0; i < 100 && !ui_.wait_prompts(3, std::chrono::milliseconds(200)); ++i) bob.telephone->node().send_secured(to, MSG_TRANSFER, body, 4);
  ASSERT_TRUE(ui_.wait_prompts(3));  // alice's start-up, bob's start-up, then alice's handshake
  alice.telephone->shutdown();
  EXPECT_FALSE(alice.telephone->running());
  ui_.reset();
  bob.telephone->shutdown();
}

}  // namespace
}  // namespace olm

namespace olm {
namespace {

class RecordingMapping : public PortMapping {
 public:
  bool map(uint16_t internal_port, uint16_t external_port, bool remove) override {
    std::lock_guard g(m);
    calls.push_back(std::to_string(internal_port) + ">" + std::to_string(external_port) + (remove ? " off" : " on"));
    return !fail;
  }
  uint32_t external_address() const override { return 0x64800001; }
  std::mutex m;
  std::vector<std::string> calls;
  bool fail = false;
};

// The router's port is mapped at start-up off the caller's thread (a failure warns and start-up goes
// on), mapped as the settings dialog changes it, and removed at shutdown.
TEST_F(TelephoneTest, MapsThePortAtStartupOnSettingsChangeAndRemovesItAtShutdown) {
  RecordingMapping mapping;
  mapping.fail = true;
  NetworkEnvironment env(NetworkEnvironment::Parts{&mapping, nullptr, nullptr, nullptr});
  TestTelephone alice(u"Alice Runtime", &net_);
  test::write_text(alice.folder / "test.set", "[Network]\nLocalPort=4000\nRemotePort=4001\nEnableUPnP=1\n");
  TelephoneOptions o;
  o.location = {alice.folder / "test.set", alice.folder.path()};
  o.sockets = &net_;
  o.dns = &alice.dns;
  o.refresh_tick = std::chrono::milliseconds(0);
  o.environment = &env;
  Telephone t(o);
  ASSERT_TRUE(t.start());
  t.wait_for_system_tasks();
  EXPECT_EQ(t.external_address(), 0x64800001u);
  std::vector<std::string> shown = ui_.shown();
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Warning|Can't setup UPnP"), shown.end());
  mapping.fail = false;
  Settings s = t.settings();
  s.upnp_enabled = 0;
  t.apply_settings(s);
  s.upnp_enabled = 1;
  t.apply_settings(s);
  t.wait_for_system_tasks();
  t.shutdown();
  std::lock_guard g(mapping.m);
  EXPECT_EQ(mapping.calls, (std::vector<std::string>{"4000>4001 on", "4000>4001 off", "4000>4001 on", "4000>4001 off"}));
}

}  // namespace
}  // namespace olm
