// Two nodes in two network namespaces joined by a veth pair that loses 20% of the UDP datagrams
// in each direction: they still reach a session and deliver what is sent after it.
// Needs root (namespaces, nftables); skips otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

#include "support/key_pairs.h"
#include "net/udp_node.h"
#include "support/node_test_util.h"

namespace olm {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kAddrA = 0x0A610001;  // 10.97.0.1
constexpr uint32_t kAddrB = 0x0A610002;  // 10.97.0.2
constexpr int kLossPercent = 20;

std::string script(const char* name) { return std::string(OLM_SOURCE_DIR) + "/scripts/" + name; }

// The two namespaces, made for one test and removed afterwards.
class Namespaces {
 public:
  Namespaces() {
    const std::string suffix = std::to_string(::getpid());
    a_ = "olm-na-" + suffix;
    b_ = "olm-nb-" + suffix;
    const std::string cmd = script("netns-setup.sh") + " " + a_ + " " + b_ + " " + std::to_string(kLossPercent) +
                            " >/dev/null 2>&1";
    ok_ = ::geteuid() == 0 && std::system(cmd.c_str()) == 0;
  }
  ~Namespaces() {
    const std::string cmd = script("netns-cleanup.sh") + " " + a_ + " " + b_;
    (void)std::system(cmd.c_str());
  }
  bool ok() const { return ok_; }
  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }
  std::string drops(const std::string& ns) const {
    std::string cmd = script("netns-drops.sh") + " " + ns;
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[128];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

 private:
  std::string a_, b_;
  bool ok_ = false;
};

// Runs `fn` on a thread that has entered the namespace, so that the sockets and threads it makes
// live there.
bool in_namespace(const std::string& ns, const std::function<void()>& fn) {
  bool entered = false;
  std::thread t([&] {
    const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (entered) fn();
  });
  t.join();
  return entered;
}

class Echo : public SecuredReceiver {
 public:
  explicit Echo(UdpNode* node) : node_(node) {}
  void on_secured(const PeerAddress& from, const uint8_t* body, size_t len) override {
    {
      std::lock_guard g(m_);
      got_.emplace_back(body, body + len);
    }
    if (node_) {  // answer on the receive thread, without the node lock, as receivers may
      PeerAddress to = from;
      node_->send_secured(to, MSG_TRANSFER, body, len);
    }
  }
  std::vector<std::vector<uint8_t>> got() const {
    std::lock_guard g(m_);
    return got_;
  }

 private:
  UdpNode* node_;
  mutable std::mutex m_;
  std::vector<std::vector<uint8_t>> got_;
};

TEST(LossyLink, SessionAndMessagesThroughTwentyPercentLoss) {
  Namespaces ns;
  if (!ns.ok()) GTEST_SKIP() << "cannot make network namespaces (needs root, iproute2 and nftables)";
  test::LogCapture log;

  const KeyPair& ka = test::key_pair_for(u"Alice");
  const KeyPair& kb = test::key_pair_for(u"Bob");
  test::KeyCredentials ca(ka), cb(kb);
  UdpNode a, b;
  Echo at_a(nullptr), at_b(&b);
  a.set_receiver(MSG_TRANSFER, &at_a);
  b.set_receiver(MSG_TRANSFER, &at_b);
  NodeOptions oa, ob;
  oa.self = {test::id_of(ka), kAddrA, 31265};
  ob.self = {test::id_of(kb), kAddrB, 31265};
  oa.credentials = &ca;
  ob.credentials = &cb;
  oa.tick = ob.tick = 10ms;  // request retries every half second
  ASSERT_TRUE(in_namespace(ns.a(), [&] { a.open(oa); }));
  ASSERT_TRUE(in_namespace(ns.b(), [&] { b.open(ob); }));
  ASSERT_TRUE(a.receiving());
  ASSERT_TRUE(b.receiving());

  PeerAddress to_b{ob.self.id, kAddrB, 31265};
  const auto established = [&] {
    auto sa = a.snapshot(ob.self.id);
    auto sb = b.snapshot(oa.self.id);
    return sa && sb && (sa->flags & PEER_SESSION) && (sb->flags & PEER_SESSION);
  };
  const uint8_t hello[] = {'h', 'i'};
  ASSERT_TRUE(test::wait_until(
      [&] {
        if (established()) return true;
        a.send_secured(to_b, MSG_TABLE, hello, sizeof hello);
        std::this_thread::sleep_for(20ms);
        return false;
      },
      120s))
      << "no session";

  // 300 numbered messages, each echoed by B. With 20% loss each way about 80% arrive and 64%
  // come back; every one that arrives is whole and they arrive in order.
  constexpr int kMessages = 300;
  for (int i = 0; i < kMessages; ++i) {
    uint8_t body[328];
    std::memset(body, uint8_t(i), sizeof body);
    store_le32(body, uint32_t(i));
    a.send_secured(to_b, MSG_TRANSFER, body, sizeof body);
    std::this_thread::sleep_for(2ms);
  }
  std::this_thread::sleep_for(500ms);
  const auto got = at_b.got();
  const auto echoed = at_a.got();
  std::printf("session after handshake under loss; delivered %zu of %d, echoed %zu; drops a: %s, b: %s\n",
              got.size(), kMessages, echoed.size(), ns.drops(ns.a()).c_str(), ns.drops(ns.b()).c_str());
  EXPECT_GT(got.size(), size_t(kMessages) * 60 / 100);
  EXPECT_LT(got.size(), size_t(kMessages));  // the loss is real
  EXPECT_GT(echoed.size(), size_t(kMessages) * 40 / 100);
  int last = -1;
  for (const auto& m : got) {
    ASSERT_EQ(m.size(), 328u);
    const int i = int(load_le32(m.data()));
    EXPECT_GT(i, last);
    last = i;
    for (size_t k = 4; k < m.size(); ++k) ASSERT_EQ(m[k], uint8_t(i));
  }
  // A's session survived: B's echoes keep its silence counter low.
  EXPECT_TRUE(a.snapshot(ob.self.id)->flags & PEER_SESSION);
  a.close();
  b.close();
}

}  // namespace
}  // namespace olm
