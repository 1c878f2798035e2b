/*
 * Runs FirewallPort against firewalld-like services on a private D-Bus bus and checks two things:
 * the diagnostic lines it prints and the calls the bus records. Printed gives each FirewallPort a
 * callback that appends to one list, and take empties that list so each step checks only its own
 * output. The tests cover opening and closing in the default zone, a bus without firewalld, an
 * unreachable bus and a refused port.
 */
#include "netenv/firewall_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "private_bus_fixture.h"

namespace olm {
namespace {

using test::PrivateBus;
using Lines = std::vector<std::string>;

// A firewall on the private bus whose diagnostic lines are collected.
struct Printed {
  Lines lines;
  // The lambda captures this, so the Printed object must outlive every FirewallPort it creates.
  FirewallPort firewall(const std::string& address) {
    return FirewallPort(address, [this](const std::string& line) { lines.push_back(line); });
  }
  // Returns the collected lines and leaves the list empty for the next step.
  Lines take() { return std::exchange(lines, {}); }
};

// Skips the test, rather than failing it, when the bus fixture has recorded why it could not
// start.
#define SKIP_WITHOUT(bus) \
  if (!(bus).unavailable().empty()) GTEST_SKIP() << "private D-Bus bus not available: " << (bus).unavailable()

TEST(FirewallPort, OpensAndClosesTheUdpPortInTheDefaultZoneOnlyWhenNeeded) {
  // The zone named here must appear as the first argument of both addPort and removePort.
  PrivateBus bus({.default_zone = "home"});
  SKIP_WITHOUT(bus);
  Printed printed;
  FirewallPort firewall = printed.firewall(bus.address());

  EXPECT_TRUE(firewall.open(40000));
  EXPECT_EQ(printed.take(), (Lines{"Port 40000 is not open in the firewall.\n", "Port 40000 is now open in the firewall.\n"}));
  // Exactly one addPort must be recorded, with zone, port as text and udp, whose reply names the
  // zone.
  EXPECT_EQ(bus.calls_with({R"("call":"addPort","args":["home","40000","udp",0])", R"("ret":"home")"}).size(), 1u);

  // Already open: nothing is added.
  EXPECT_TRUE(firewall.open(40000));
  EXPECT_EQ(printed.take(), (Lines{"Port 40000 is open in the firewall.\n"}));
  // The count is still 1, so the second open only queried and found the port already open.
  EXPECT_EQ(bus.calls_with({R"("call":"addPort")"}).size(), 1u);

  EXPECT_TRUE(firewall.close(40000));
  EXPECT_EQ(printed.take(), (Lines{"Port 40000 is open in the firewall.\n"}));
  EXPECT_EQ(bus.calls_with({R"("call":"removePort","args":["home","40000","udp"])", R"("ret":"home")"}).size(), 1u);

  // Not open (also a rule the user never had): only the "not open" line.
  EXPECT_TRUE(firewall.close(40000));
  EXPECT_EQ(printed.take(), (Lines{"Port 40000 is not open in the firewall.\n"}));
  EXPECT_EQ(bus.calls_with({R"("call":"removePort")"}).size(), 1u);
  // No recorded call may contain an error.
  EXPECT_TRUE(bus.calls_with({R"("error")"}).empty());
}

TEST(FirewallPort, WithoutFirewalldPrintsTheInitialisationFailureAndChangesNothing) {
  PrivateBus bus({.firewalld = false});
  SKIP_WITHOUT(bus);
  Printed printed;
  FirewallPort firewall = printed.firewall(bus.address());
  for (bool open : {true, false}) {
    // In both directions the call must return false and print the same two failure lines.
    EXPECT_FALSE(open ? firewall.open(31265) : firewall.close(31265));
    Lines lines = printed.take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("CoCreateInstance failed: 0x")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("WindowsFirewallInitialize failed: 0x")) << lines[1];
  }
}

TEST(FirewallPort, AnUnreachableBusAndARefusedQueryAreReportedAsFailures) {
  Printed printed;
  // Nothing listens at this socket path, so the first step fails and only one line is printed.
  EXPECT_FALSE(printed.firewall("unix:path=/nonexistent/olm-test-socket").open(31265));
  Lines lines = printed.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("CoInitializeEx failed: 0x")) << lines[0];

  PrivateBus bus;
  SKIP_WITHOUT(bus);
  // firewalld refuses port 0 (INVALID_PORT).
  EXPECT_FALSE(printed.firewall(bus.address()).open(0));
  lines = printed.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("get_GloballyOpenPorts failed: 0x")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("WindowsFirewallPortIsEnabled failed: 0x")) << lines[1];
  // The failed query stops open before any addPort is sent.
  EXPECT_TRUE(bus.calls_with({R"("call":"addPort")"}).empty());
}

}  // namespace
}  // namespace olm
