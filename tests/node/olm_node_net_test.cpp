// Three olm-node processes as three hosts: network namespaces joined by a bridge, one bootstrap node
// and two peers that know only its address. A peer finds the other by name and pings it by
// identifier, sends it a file and a chat line, and a second file through 10% loss on the peer's
// link; both long-running nodes stop cleanly on SIGTERM and leave their files behind.
// Needs root and iproute2; skips otherwise.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

extern char** environ;

namespace olm {
namespace {

namespace fs = std::filesystem;

const std::string kPrefix = "olmn" + std::to_string(::getpid() % 100000);

std::string script(const std::string& name) { return std::string(OLM_SOURCE_DIR) + "/scripts/" + name; }

struct Namespaces {
  Namespaces() {
    cleanup();
    ok = ::geteuid() == 0 && std::system((script("netns-bridge.sh") + " " + kPrefix + " 3 >/dev/null 2>&1").c_str()) == 0;
  }
  ~Namespaces() { cleanup(); }
  static void cleanup() {
    (void)std::system((script("netns-cleanup.sh") + " " + kPrefix + "-br " + kPrefix + "-1 " + kPrefix + "-2 " +
                       kPrefix + "-3").c_str());
  }
  bool ok = false;
};

// Runs a command to its end; its standard output, and its exit status in `status`.
std::string run(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int w = ::pclose(p);
  status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return out;
}

// A long-running node in a namespace, output to a file.
class Background {
 public:
  Background(const std::string& ns, const std::vector<std::string>& args, const fs::path& log) {
    std::vector<std::string> all = {"/usr/sbin/ip", "netns", "exec", ns, OLM_NODE_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Background() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // SIGTERM, then the exit status (-1: did not end within the limit or was killed).
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 600; ++i) {
      int w = 0;
      if (::waitpid(pid_, &w, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(w) ? WEXITSTATUS(w) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

std::string identifier_of(const fs::path& key) {
  int status = 0;
  const std::string out = run(std::string(OLM_NODE_PROGRAM) + " fingerprint " + key.string(), status);
  const auto at = out.find("identifier: ");
  return at == std::string::npos ? "" : out.substr(at + 12, 71);
}

TEST(OlmNodeProcesses, PeersInNamespacesFindAndPingEachOtherThroughABootstrapNode) {
  Namespaces ns;
  if (!ns.ok) GTEST_SKIP() << "cannot make network namespaces (needs root and iproute2)";
  test::TempFolder dir;
  const fs::path pw = dir / "pw";
  test::write_text(pw, "a test password\n");
  const char* names[3] = {"Boot Node", "Peer One", "Peer Two"};
  for (int i = 0; i < 3; ++i) {
    int status = -1;
    run(std::string(OLM_NODE_PROGRAM) + " keygen --name '" + names[i] + "' --profile " + (dir / std::to_string(i)).string() +
            " --password-file " + pw.string() + " >/dev/null 2>&1",
        status);
    ASSERT_EQ(status, 0) << "keygen " << names[i];
  }
  const std::string one_id = identifier_of(dir / "1" / "olm.key");
  ASSERT_EQ(one_id.size(), 71u);

  const std::vector<std::string> common = {"--password-file", pw.string(), "--dns", "127.0.0.1:1", "--port", "31265"};
  auto args = [&](std::vector<std::string> a, int i) {
    a.insert(a.end(), common.begin(), common.end());
    a.insert(a.end(), {"--profile", (dir / std::to_string(i)).string()});
    return a;
  };
  Background boot(kPrefix + "-1", args({"run"}, 0), dir / "boot.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  fs::create_directories(dir / "inbox");
  Background one(kPrefix + "-2",
                 args({"run", "--bootstrap", "10.98.0.1:31265", "--accept-files", (dir / "inbox").string(),
                       "--accept-from-anyone"},
                      1),
                 dir / "one.log");

  auto in_three = [&](const std::string& sub) {
    std::string cmd = "ip netns exec " + kPrefix + "-3 " + OLM_NODE_PROGRAM + " " + sub;
    for (const auto& a : args({}, 2)) cmd += " '" + a + "'";
    return cmd + " --bootstrap 10.98.0.1:31265 --timeout 120 2>&1";
  };
  int status = -1;
  const std::string found = run(in_three("find 'Peer One'"), status);
  EXPECT_EQ(status, 0) << found;
  EXPECT_NE(found.find("found " + one_id + " 10.98.0.2:31265"), std::string::npos) << found;

  const std::string pinged = run(in_three("ping '" + one_id + "'"), status);
  EXPECT_EQ(status, 0) << pinged;
  EXPECT_NE(pinged.find("round trip"), std::string::npos) << pinged;

  // A file and a chat line, each acknowledged by the running peer.
  test::write_text(dir / "report.txt", std::string(100000, 'r'));
  const std::string sent = run(in_three("send-file '" + one_id + "' " + (dir / "report.txt").string()), status);
  EXPECT_EQ(status, 0) << sent;
  EXPECT_EQ(test::read_text(dir / "inbox" / "report.txt"), std::string(100000, 'r'));
  const std::string chatted = run(in_three("chat '" + one_id + "' 'good morning'"), status);
  EXPECT_EQ(status, 0) << chatted;

  // Once more through a lossy link: 10% of the UDP datagrams reaching the peer are dropped.
  const std::string in_two = "ip netns exec " + kPrefix + "-2 nft ";
  ASSERT_EQ(std::system((in_two + "add table netdev impair && " + in_two +
                         "add chain netdev impair ingress '{ type filter hook ingress device eth0 priority 0; "
                         "policy accept; }' && " + in_two +
                         "add rule netdev impair ingress meta l4proto udp numgen random mod 100 '<' 10 counter drop")
                            .c_str()),
            0);
  std::string lossy(100000, '\0');
  for (size_t i = 0; i < lossy.size(); ++i) lossy[i] = char((i * 2654435761u) >> 13);
  test::write_text(dir / "lossy.bin", lossy);
  const std::string through_loss = run(in_three("send-file '" + one_id + "' " + (dir / "lossy.bin").string()), status);
  EXPECT_EQ(status, 0) << through_loss;
  EXPECT_EQ(test::read_text(dir / "inbox" / "lossy.bin"), lossy);
  const std::string counters = run(in_two + "list table netdev impair", status);
  EXPECT_EQ(counters.find("packets 0 "), std::string::npos) << counters;  // the rule did drop some

  EXPECT_EQ(one.stop(), 0) << test::read_text(dir / "one.log");
  EXPECT_NE(test::read_text(dir / "one.log").find("chat: good morning"), std::string::npos);
  EXPECT_EQ(boot.stop(), 0) << test::read_text(dir / "boot.log");
  for (const char* f : {"user.xml", "downloads.xml", "seed.bin", "likes.xml.sig", "olm-node.set"})
    EXPECT_TRUE(fs::exists(dir / "1" / f)) << f;
}

}  // namespace
}  // namespace olm
