// When the settings touch the system: which mapping, firewall, autostart and sleep calls happen at
// start-up, wake-up, confirmation of the settings dialog and shutdown, and which warnings show.
// The router is a recording stand-in here (port_mapper_net_test runs the real one); the firewall
// and logind are the stand-ins on a private bus, the autostart entry a real file.
#include "netenv/network_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netenv/autostart.h"
#include "netenv/firewall_port.h"
#include "netenv/port_mapper.h"
#include "netenv/sleep_inhibitor.h"
#include "platform/ui_messages.h"
#include "private_bus_fixture.h"
#include "support/temp_folder.h"

namespace olm {
namespace {

using Lines = std::vector<std::string>;

// Records each map call as add or remove, followed by the internal and then the external port. It
// returns answer, so a test can make the gateway refuse.
struct RecordingMapper : PortMapping {
  Lines calls;
  bool answer = true;
  bool map(uint16_t internal_port, uint16_t external_port, bool remove) override {
    calls.push_back((remove ? "remove " : "add ") + std::to_string(internal_port) + " " +
                    std::to_string(external_port));
    return answer;
  }
  // A fixed value, so the test can check that NetworkEnvironment passes the mapper's external
  // address through.
  uint32_t external_address() const override { return 0x01020304; }
};

struct RecordingMessages : UiMessages {
  Lines shown;
  // Registers itself as the global message sink for its lifetime. The destructor unregisters it,
  // so later code does not write through a dangling pointer.
  RecordingMessages() { set_ui_messages(this); }
  ~RecordingMessages() override { set_ui_messages(nullptr); }
  void show_message(const std::string& caption, const std::string& text, MessageIcon icon) override {
    // Every icon other than warning is written as (?), so an unexpected icon shows up in the
    // comparison.
    shown.push_back(caption + ": " + text + (icon == MessageIcon::warning ? " (warning)" : " (?)"));
  }
};

// Default settings with only the UPnP fields changed. Local and remote port default to the same
// value, and cancel-on-exit defaults to 1.
Settings with_upnp(int enabled, uint16_t local = 31265, uint16_t remote = 31265, int cancel = 1) {
  Settings s = Settings::defaults("/tmp");
  s.upnp_enabled = enabled;
  s.local_port = local;
  s.remote_port = remote;
  s.cancel_upnp_on_exit = cancel;
  return s;
}

TEST(NetworkEnvironment, MapsAtStartUpOnlyWhenEnabledAndWarnsWhenItFails) {
  RecordingMessages messages;
  RecordingMapper mapper;
  NetworkEnvironment env({.mapper = &mapper});

  // Disabled UPnP counts as success and makes no mapper call.
  EXPECT_TRUE(env.map_at_startup(with_upnp(0)));
  EXPECT_TRUE(mapper.calls.empty());
  // The local port becomes the internal port and the remote port the external one.
  EXPECT_TRUE(env.map_at_startup(with_upnp(1, 40000, 41000)));
  EXPECT_EQ(mapper.calls, Lines{"add 40000 41000"});
  mapper.answer = false;
  // A refused mapping returns false and shows exactly one warning.
  EXPECT_FALSE(env.map_at_startup(with_upnp(1)));
  EXPECT_EQ(messages.shown, Lines{"Warning: Can't setup UPnP (warning)"});
  // The external address comes from the mapper, even after a failed mapping.
  EXPECT_EQ(env.external_address(), 0x01020304u);
}

TEST(NetworkEnvironment, WakeUpAndShutdownMapSilently) {
  RecordingMessages messages;
  RecordingMapper mapper;
  // The gateway refuses every call here, and still no message may be shown.
  mapper.answer = false;
  NetworkEnvironment env({.mapper = &mapper});

  env.map_on_resume(with_upnp(0));
  env.map_on_resume(with_upnp(1, 40000, 41000));
  env.unmap_at_shutdown(with_upnp(1, 40000, 41000, 0));  // not cancelled on exit
  env.unmap_at_shutdown(with_upnp(0, 40000, 41000, 1));  // not enabled
  env.unmap_at_shutdown(with_upnp(1, 40000, 41000, 1));
  // Only the resume with UPnP enabled maps. Only the shutdown with both UPnP and cancel-on-exit
  // set removes.
  EXPECT_EQ(mapper.calls, (Lines{"add 40000 41000", "remove 40000 41000"}));
  EXPECT_TRUE(messages.shown.empty());
}

// The settings before and after the dialog, whether the gateway accepts, and the mapper calls and
// messages that must result.
struct DialogCase {
  const char* name;
  Settings before, after;
  bool gateway_answers;
  Lines calls, shown;
};

// Prints the case name in failure messages instead of the struct's bytes.
void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class NetworkEnvironmentDialog : public ::testing::TestWithParam<DialogCase> {};

TEST_P(NetworkEnvironmentDialog, MapsOrRemovesOnlyWhenUpnpWasSwitched) {
  RecordingMessages messages;
  RecordingMapper mapper;
  mapper.answer = GetParam().gateway_answers;
  NetworkEnvironment env({.mapper = &mapper});
  env.apply_upnp_change(GetParam().before, GetParam().after);
  EXPECT_EQ(mapper.calls, GetParam().calls);
  EXPECT_EQ(messages.shown, GetParam().shown);
}

// Switching on maps the new ports and switching off removes the old ones. A port change while UPnP
// stays on, or UPnP staying off, makes no call at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkEnvironmentDialog,
    ::testing::Values(
        DialogCase{"SwitchedOnMapsTheNewPorts", with_upnp(0, 1000, 1001), with_upnp(1, 2000, 2001), true,
                   {"add 2000 2001"}, {}},
        DialogCase{"SwitchedOnAndRefused", with_upnp(0), with_upnp(1, 2000, 2001), false, {"add 2000 2001"},
                   {"Warning: Can't setup UPnP (warning)"}},
        DialogCase{"SwitchedOffRemovesTheOldPorts", with_upnp(1, 1000, 1001), with_upnp(0, 2000, 2001), true,
                   {"remove 1000 1001"}, {}},
        DialogCase{"SwitchedOffAndRefused", with_upnp(1, 1000, 1001), with_upnp(0), false, {"remove 1000 1001"},
                   {"Warning: Can't disable UPnP (warning)"}},
        DialogCase{"PortsChangedWhileOnMapNothing", with_upnp(1, 1000, 1001), with_upnp(1, 2000, 2001), true, {}, {}},
        DialogCase{"StaysOff", with_upnp(0), with_upnp(0, 2000, 2001), true, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetworkEnvironment, SystemOptionsFollowTheSettingsAndOnlyTheDialogClosesTheFirewall) {
  test::PrivateBus bus;
  if (!bus.unavailable().empty()) GTEST_SKIP() << "private D-Bus bus not available: " << bus.unavailable();
  test::TempFolder folder;
  Autostart autostart(folder / "olm-telephone.desktop", "/opt/OLM Telephone/olm");
  SleepInhibitor sleep(bus.address());
  Lines printed;
  FirewallPort firewall(bus.address(), [&](const std::string& line) { printed.push_back(line); });
  // Only the firewall, autostart and sleep members are set.
  NetworkEnvironment env({.firewall = &firewall, .autostart = &autostart, .sleep = &sleep});

  Settings on = with_upnp(1, 40000, 41000);
  // on turns all three system options on. off is a copy with only those three cleared, so the UPnP
  // and port fields stay the same.
  on.autostart = on.prevent_sleep = on.open_firewall = 1;
  Settings off = on;
  off.autostart = off.prevent_sleep = off.open_firewall = 0;

  env.apply_loaded_settings(on);
  EXPECT_TRUE(std::filesystem::exists(autostart.entry_file()));
  EXPECT_TRUE(sleep.held());
  // The local port 40000 is opened in zone public.
  EXPECT_EQ(bus.calls_with({R"("call":"addPort","args":["public","40000","udp",0])"}).size(), 1u);

  // Loading with the firewall option off leaves the open port alone...
  env.apply_loaded_settings(off);
  EXPECT_FALSE(std::filesystem::exists(autostart.entry_file()));
  EXPECT_FALSE(sleep.held());
  EXPECT_TRUE(bus.calls_with({R"("call":"removePort")"}).empty());

  // ...confirming the dialog with it off closes it.
  env.apply_confirmed_settings(off);
  // Confirming the dialog closes the same port that loading opened.
  EXPECT_EQ(bus.calls_with({R"("call":"removePort","args":["public","40000","udp"])"}).size(), 1u);

  env.apply_confirmed_settings(on);
  EXPECT_TRUE(std::filesystem::exists(autostart.entry_file()));
  EXPECT_TRUE(sleep.held());
  // The counts add up over the whole test. A second addPort and a second Inhibit show that the
  // options were applied again after being switched off.
  EXPECT_EQ(bus.calls_with({R"("call":"addPort")"}).size(), 2u);
  EXPECT_EQ(bus.calls_with({R"("call":"Inhibit")"}).size(), 2u);
}

}  // namespace
}  // namespace olm
