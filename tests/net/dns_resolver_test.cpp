// The resolver and the node cache's default document against a real DNS server: a dnsmasq that
// the test starts on a free loopback port, without upstream servers or hosts file, serving made-up
// names. Skipped when dnsmasq is not installed.
#include "net/dns_resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "net/node_cache.h"
#include "net/node_table.h"
#include "base/utf16_text.h"

// Passed to posix_spawn so that dnsmasq inherits the test's environment.
extern char** environ;

namespace olm {
namespace {

namespace fs = std::filesystem;

// Returns the first of these paths that is executable, or nullptr; SetUp skips each test when it
// finds none.
const char* find_dnsmasq() {
  for (const char* p : {"/usr/sbin/dnsmasq", "/usr/bin/dnsmasq", "/sbin/dnsmasq"})
    if (access(p, X_OK) == 0) return p;
  return nullptr;
}

// A UDP port on 127.0.0.1 that was free a moment ago.
uint16_t free_udp_port() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // sin_port stays zero from the value-initialization, so bind lets the kernel pick a free port;
  // port stays 0 if bind or getsockname fails.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  // Closing gives the port up, so another process may take it before dnsmasq binds; SetUpTestSuite
  // retries for that case.
  close(s);
  return port;
}

class Dnsmasq : public ::testing::Test {
 protected:
  // Starts one dnsmasq for the whole suite, with up to three attempts on fresh ports; if all fail,
  // pid_ stays 0 and SetUp fails every test instead of skipping.
  static void SetUpTestSuite() {
    const char* exe = find_dnsmasq();
    if (!exe) return;
    dir_ = fs::temp_directory_path() / ("olm_dnsmasq_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    const std::string pid_file = (dir_ / "dnsmasq.pid").string();
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) {
      port_ = free_udp_port();
      std::vector<std::string> args = {exe,
                                       "--keep-in-foreground",
                                       "--conf-file=/dev/null",
                                       "--port=" + std::to_string(port_),
                                       "--listen-address=127.0.0.1",
                                       "--bind-interfaces",
                                       "--no-resolv",
                                       "--no-hosts",
                                       "--no-poll",
                                       "--local=/olm.test/",
                                       "--host-record=alpha.olm.test,10.11.12.13",
                                       "--address=/beta.olm.test/10.11.12.14",
                                       "--host-record=" + utf16_to_utf8(kBootstrapHosts[0]) + ",10.20.0.1",
                                       "--host-record=" + utf16_to_utf8(kBootstrapHosts[1]) + ",10.20.0.2",
                                       "--local=/olmtelephone.net/",
                                       "--pid-file=" + pid_file,
                                       "--log-facility=" + (dir_ / "dnsmasq.log").string()};
      // Running as root, dnsmasq is told to stay root rather than change user.
      if (geteuid() == 0) args.push_back("--user=root");
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid = 0;
      if (posix_spawn(&pid, exe, nullptr, nullptr, argv.data(), environ) != 0) continue;
      // Waits up to about 2 s (100 × 20 ms) for the pid file; a child that has already exited sets
      // pid to -1 and ends this attempt.
      for (int i = 0; i < 100 && !fs::exists(pid_file); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {  // exited: the port was taken meanwhile
          pid = -1;
          break;
        }
      }
      // Only a child that is still running and has written its pid file counts as started.
      if (pid > 0 && fs::exists(pid_file)) pid_ = pid;
    }
  }
  static void TearDownTestSuite() {
    if (pid_ > 0) {
      // SIGTERM and then waitpid reaps the server; pid_ is reset so a later suite setup can start
      // again.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    if (!find_dnsmasq()) GTEST_SKIP() << "dnsmasq is not installed (package dnsmasq-base)";
    ASSERT_GT(pid_, 0) << "dnsmasq did not start";
  }
  static std::string server() { return "127.0.0.1:" + std::to_string(port_); }

  static inline pid_t pid_ = 0;
  static inline uint16_t port_ = 0;
  static inline fs::path dir_;
};

// Plain test without the fixture, so it runs even without dnsmasq; 64 'a's exceed the DNS limit of
// 63 bytes per label, and 254 exceed the 253 allowed for a whole name.
TEST(DnsHostName, Validity) {
  EXPECT_TRUE(valid_host_name("alpha.olm.test"));
  EXPECT_TRUE(valid_host_name("a-1.b2.test."));
  for (const char* bad : {"", ".", "a..b", "a b.test", "evil\n.test", "x/y", "-\x01"}) EXPECT_FALSE(valid_host_name(bad)) << bad;
  EXPECT_FALSE(valid_host_name(std::string(64, 'a') + ".test"));
  EXPECT_FALSE(valid_host_name(std::string(254, 'a')));
}

TEST_F(Dnsmasq, ResolvesARecordsWithoutTheHostsFile) {
  CaresResolver dns(server(), 500, 2);
  EXPECT_EQ(dns.resolve_a("alpha.olm.test"), std::optional<uint32_t>(0x0A0B0C0D));
  EXPECT_EQ(dns.resolve_a("beta.olm.test"), std::optional<uint32_t>(0x0A0B0C0E));
  EXPECT_EQ(dns.resolve_a("nothere.olm.test"), std::nullopt);
  EXPECT_EQ(dns.resolve_a("localhost"), std::nullopt);  // in /etc/hosts, not in this server
  EXPECT_EQ(dns.resolve_a("bad name"), std::nullopt);
}

TEST_F(Dnsmasq, SilentServerFailsWithinItsTimeOut) {
  // Nothing listens on a port that was free a moment ago, so the query gets no answer and must end
  // in nullopt.
  CaresResolver dns("127.0.0.1:" + std::to_string(free_udp_port()), 200, 1);
  EXPECT_EQ(dns.resolve_a("alpha.olm.test"), std::nullopt);
}

class NullTransport : public TableTransport {
 public:
  // Accepts every send and reports status 1 for any peer, so the table takes nodes without a
  // network.
  bool send_table(const PeerAddress&, const uint8_t*, size_t) override { return true; }
  int peer_status(const NodeId&) override { return 1; }
};

TEST_F(Dnsmasq, NodeCacheWithoutFileJoinsTheDefaultHosts) {
  CaresResolver dns(server(), 500, 2);
  StoredLists lists;
  NodeCache cache(lists, dns);
  NullTransport transport;
  NodeId own;
  own.w[0] = 0x80000000;
  NodeTable table(PeerAddress{own, 0x7F000001, 31265}, u"", transport);
  // The file does not exist, so the cache falls back to the default hosts; both resolve through
  // dnsmasq and give two nodes.
  EXPECT_EQ(cache.load(dir_ / "no-such-user.xml", &table), 2u);
  std::vector<PeerAddress> nodes;
  table.for_each_record([&](int, const NodeRecord& r) { nodes.push_back(r.node); });
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0], (PeerAddress{NodeId{}, 0x0A140001, 31265}));
  EXPECT_EQ(nodes[1], (PeerAddress{NodeId{}, 0x0A140002, 31265}));
}

}  // namespace
}  // namespace olm
