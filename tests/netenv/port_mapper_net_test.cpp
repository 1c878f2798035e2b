// UPnP port mapping against a real gateway (miniupnpd) on a router in network namespaces.
#include "netenv/port_mapper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "net/udp_socket.h"
#include "platform/log.h"
#include "upnp_gateway_fixture.h"

namespace olm {
namespace {

using test::in_namespace;
using test::UpnpGateway;
using Lines = std::vector<std::string>;

// Discovery waits this long in the tests (the program waits kDefaultDiscoveryMs); the gateway in
// the next namespace answers within milliseconds.
constexpr int kTestDiscoveryMs = 1000;

// Collects the log's "upnp" rows.
class UpnpLog : public LogObserver {
 public:
  UpnpLog() { log_create({}, this); }
  ~UpnpLog() override { log_destroy(); }
  void add_row(const LogRow& row) override {
    std::lock_guard<std::mutex> g(lock_);
    if (row.source == "upnp") rows_.push_back(row.message);
  }
  Lines take() {
    std::lock_guard<std::mutex> g(lock_);
    return std::exchange(rows_, {});
  }

 private:
  std::mutex lock_;
  Lines rows_;
};

#define SKIP_WITHOUT(gateway) \
  if (!(gateway).unavailable().empty()) GTEST_SKIP() << "UPnP gateway not available: " << (gateway).unavailable()

// Sends one datagram from the outside to the gateway's external address and port, a few times,
// until the node's socket hears it. The sender's address, or 0 when nothing arrived.
uint32_t datagram_reaches_node(const UpnpGateway& gateway, DatagramSocket& node, uint16_t external_port) {
  auto sender = in_namespace(gateway.outside(), [] { return posix_socket_factory().create(); });
  if (!sender || !*sender) return 0;
  const uint8_t payload[] = {'p', 'e', 'e', 'r'};
  uint8_t buffer[64];
  for (int attempt = 0; attempt < 5; ++attempt) {
    (*sender)->send_to(payload, sizeof payload, UpnpGateway::kExternal, external_port);
    ReceiveResult got = node.receive(buffer, sizeof buffer);
    if (got.status == ReceiveStatus::datagram && got.length == sizeof payload &&
        std::equal(payload, payload + sizeof payload, buffer))
      return got.ip;
  }
  return 0;
}

TEST(PortMapper, MapsAnExternalPortToTheNodeLearnsTheExternalAddressAndRemovesTheMapping) {
  UpnpGateway gateway;
  SKIP_WITHOUT(gateway);
  UpnpLog log;
  PortMapper mapper(kTestDiscoveryMs);
  EXPECT_EQ(mapper.external_address(), kLoopbackAddress);

  // The node's socket on the LAN client; the router forwards the remote port to the local port.
  constexpr uint16_t kLocal = 40000, kRemote = 41000;
  auto node = in_namespace(gateway.client(), [] {
    auto socket = posix_socket_factory().create();
    if (socket && !(socket->bind(kLocal) && socket->set_receive_timeout(300))) socket.reset();
    return socket;
  });
  ASSERT_TRUE(node && *node);
  EXPECT_EQ(datagram_reaches_node(gateway, **node, kRemote), 0u) << "forwarded before any mapping";

  ASSERT_EQ(in_namespace(gateway.client(), [&] { return mapper.add(kLocal, kRemote); }), true);
  EXPECT_EQ(log.take(), Lines{"UPnP mapping was set successfully"});
  EXPECT_EQ(mapper.external_address(), UpnpGateway::kExternal);
  // Open to any remote host: a peer other than the gateway's own address gets through.
  EXPECT_EQ(datagram_reaches_node(gateway, **node, kRemote), UpnpGateway::kOutsidePeer);

  ASSERT_EQ(in_namespace(gateway.client(), [&] { return mapper.remove(kLocal, kRemote); }), true);
  EXPECT_EQ(log.take(), Lines{"UPnP mapping was removed successfully"});
  EXPECT_EQ(datagram_reaches_node(gateway, **node, kRemote), 0u) << "still forwarded after the removal";
}

TEST(PortMapper, AGatewayWithoutAUsableExternalAddressRefusesAndKeepsTheOwnAddress) {
  UpnpGateway gateway(UpnpGateway::Mode::private_address);
  SKIP_WITHOUT(gateway);
  UpnpLog log;
  PortMapper mapper(kTestDiscoveryMs);
  EXPECT_EQ(in_namespace(gateway.client(), [&] { return mapper.add(31265, 31265); }), false);
  EXPECT_EQ(log.take(), Lines{"ERROR: UPnP mapping can't be set"});
  EXPECT_EQ(mapper.external_address(), kLoopbackAddress);
}

TEST(PortMapper, AnExternalAddressOfFourZerosBecomesZeroAndTheMappingNamesNoRemoteHost) {
  // miniupnpd never reports 0.0.0.0, and its nftables build answers success when asked to delete
  // a mapping it does not have: a small stand-in gateway covers both (scripts/upnp_zero_gateway.py).
  UpnpGateway gateway(UpnpGateway::Mode::zero_address);
  SKIP_WITHOUT(gateway);
  UpnpLog log;
  PortMapper mapper(kTestDiscoveryMs);
  ASSERT_EQ(in_namespace(gateway.client(), [&] { return mapper.add(31265, 31266); }), true);
  EXPECT_EQ(mapper.external_address(), 0u);
  ASSERT_EQ(in_namespace(gateway.client(), [&] { return mapper.remove(31265, 31266); }), true);
  EXPECT_EQ(log.take(), (Lines{"UPnP mapping was set successfully", "UPnP mapping was removed successfully"}));
  // Removing a mapping that is not there.
  EXPECT_EQ(in_namespace(gateway.client(), [&] { return mapper.remove(31265, 31266); }), false);
  EXPECT_EQ(log.take(), Lines{"UPnP mapping can't be removed"});

  std::string calls = gateway.gateway_log();
  EXPECT_NE(calls.find(R"({"action":"AddPortMapping","args":{"NewRemoteHost":"","NewExternalPort":"31266",)"
                       R"("NewProtocol":"UDP","NewInternalPort":"31265","NewInternalClient":"10.77.0.2",)"
                       R"("NewEnabled":"1","NewPortMappingDescription":"OLM","NewLeaseDuration":"0"}})"),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find(R"({"action":"DeletePortMapping","args":{"NewRemoteHost":"","NewExternalPort":"31266",)"
                       R"("NewProtocol":"UDP"}})"),
            std::string::npos)
      << calls;
}

TEST(PortMapper, WithoutAGatewayFailsAfterTheDiscoveryDelay) {
  UpnpGateway gateway;
  SKIP_WITHOUT(gateway);
  UpnpLog log;
  PortMapper mapper;  // the program's own delay
  // The outside namespace has a link and a route but no gateway.
  for (bool remove : {false, true}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(in_namespace(gateway.outside(), [&] { return mapper.map(31265, 31265, remove); }), false);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::cerr << "discovery without a gateway gave up after " << took.count() << " ms\n";
    EXPECT_EQ(log.take(), Lines{"ERROR: UPnP mapping can't be set"});
  }
  EXPECT_EQ(mapper.external_address(), kLoopbackAddress);
}

TEST(PortMapperText, ReadsOnlyFourDecimalNumbersUpTo255) {
  EXPECT_EQ(parse_ipv4_text("100.128.0.1"), 0x64800001u);
  EXPECT_EQ(parse_ipv4_text("0.0.0.0"), 0u);
  EXPECT_EQ(parse_ipv4_text("255.255.255.255"), 0xFFFFFFFFu);
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "1.2.3.256", "1.2.3.4 ", " 1.2.3.4", "1..2.3", "a.b.c.d",
                          "1.2.3.-4", "1.2.3.0004", "::1"}) {
    EXPECT_FALSE(parse_ipv4_text(bad)) << bad;
  }
}

}  // namespace
}  // namespace olm
