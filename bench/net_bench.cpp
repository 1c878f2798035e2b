// The peer network on loopback: how long two nodes that never met take from the first secured
// send to an established session (beside the CPU time of the key agreement alone), and secured
// datagrams per second one way with a 328-byte body (beside plain sendto/recvfrom of datagrams of
// the same size).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "crypto/bignum.h"
#include "crypto/key_record.h"
#include "crypto/prime_table.h"
#include "identity/session_agreement.h"
#include "crypto/session_keys.h"
#include "identity/key_pair.h"
#include "identity/key_protection.h"
#include "net/udp_node.h"

namespace olm {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kLoopback = 0x7F000001;
const uint8_t kPassword[] = "bench password";
constexpr size_t kPasswordLen = sizeof kPassword - 1;
constexpr size_t kBody = 328;
constexpr size_t kDatagram = kHeaderBytes + 16 + 4 + kBody;  // what one secured message puts on the wire

const KeyPair& key_pair(int who) {
  static std::map<int, KeyPair> made;
  auto it = made.find(who);
  if (it != made.end()) return it->second;
  KeyPair& kp = made[who];
  const uint8_t info[] = {uint8_t('A' + who), 0};
  BigNum x;
  generate_key(kp.record, x, prime_table_entry(size_t(who) * 7 % prime_table_count()), info, sizeof info);
  protect_private(kp.priv, x, kPassword, kPasswordLen);
  wipe(x);
  kp.loaded = true;
  return kp;
}

NodeId id_of(const KeyPair& kp) {
  NodeId id;
  for (int i = 0; i < 8; ++i) id.w[i] = kp.record.fingerprint[i];
  return id;
}

class Credentials : public NodeCredentials {
 public:
  explicit Credentials(const KeyPair& kp) : kp_(&kp) {}
  bool key_pair(KeyPair& out) override {
    out = *kp_;
    return out.loaded;
  }
  size_t password(uint8_t* out, size_t capacity) override {
    const size_t n = std::min(capacity, kPasswordLen);
    std::memcpy(out, kPassword, n);
    return n;
  }

 private:
  const KeyPair* kp_;
};

class Counter : public SecuredReceiver {
 public:
  void on_secured(const PeerAddress&, const uint8_t*, size_t) override { count.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<uint64_t> count{0};
};

struct Node {
  explicit Node(int who) : credentials(key_pair(who)) {
    NodeOptions o;
    o.self = {id_of(key_pair(who)), kLoopback, 0};
    o.credentials = &credentials;
    node.set_receiver(MSG_TRANSFER, &received);
    node.open(o);
  }
  PeerAddress address() const { return {node.own_id(), kLoopback, node.local_port()}; }
  Credentials credentials;
  Counter received;
  UdpNode node;
};

bool has_session(const UdpNode& n, const NodeId& peer) {
  auto s = n.snapshot(peer);
  return s && (s->flags & PEER_SESSION);
}

// Wall time from the first secured send to a session on both sides. The sender repeats its
// message every millisecond, as the users of the channel do on their own timers.
void BM_SessionEstablish(benchmark::State& state) {
  for (auto _ : state) {
    Node a(0), b(1);  // opening builds each node's prepared request: not measured
    PeerAddress to = b.address();
    const uint8_t msg[4] = {1, 2, 3, 4};
    const auto start = std::chrono::steady_clock::now();
    while (!has_session(a.node, to.id) || !has_session(b.node, a.node.own_id())) {
      a.node.send_secured(to, MSG_TRANSFER, msg, sizeof msg);
      std::this_thread::sleep_for(1ms);
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_SessionEstablish)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The CPU time of the key agreement alone, on one thread: the responder's answer and the
// initiator's acceptance (the request is prepared once per node and not part of a handshake).
void BM_KeyAgreementPerHandshake(benchmark::State& state) {
  const KeyPair& ka = key_pair(0);
  const KeyPair& kb = key_pair(1);
  SessionInitiator prepared;
  std::vector<uint8_t> request(kSessionRequestBytes), response(kSessionResponseBytes);
  if (!prepared.build_request(request.data(), request.size(), ka, kPassword, kPasswordLen)) {
    state.SkipWithError("build_request failed");
    return;
  }
  for (auto _ : state) {
    SessionInitiator copy;
    copy.copy_from(prepared);
    SessionResponder responder;
    size_t n = responder.answer_request(response.data(), response.size(), request.data(), request.size(), kb,
                                        kPassword, kPasswordLen);
    bool ok = n && copy.accept_response(response.data(), n);
    SessionKeys k1, k2;
    ok = ok && copy.export_keys(k1) && responder.export_keys(k2);
    if (!ok) state.SkipWithError("handshake failed");
    benchmark::DoNotOptimize(k1);
  }
}
BENCHMARK(BM_KeyAgreementPerHandshake)->Unit(benchmark::kMillisecond)->Iterations(5);

// Building the node's prepared request, done once at opening and at every re-key.
void BM_KeyAgreementPrepareRequest(benchmark::State& state) {
  const KeyPair& ka = key_pair(0);
  std::vector<uint8_t> request(kSessionRequestBytes);
  for (auto _ : state) {
    SessionInitiator init;
    benchmark::DoNotOptimize(init.build_request(request.data(), request.size(), ka, kPassword, kPasswordLen));
  }
}
BENCHMARK(BM_KeyAgreementPrepareRequest)->Unit(benchmark::kMillisecond)->Iterations(3);

// At most this many datagrams in flight, so that the receiving socket's buffer never overflows
// and the figure is a sustained rate, not a count of drops.
constexpr uint64_t kWindow = 64;

void BM_SecuredDatagramsOneWay(benchmark::State& state) {
  Node a(0), b(1);
  PeerAddress to = b.address();
  uint8_t body[kBody];
  std::memset(body, 0x33, sizeof body);
  while (!has_session(a.node, to.id) || !has_session(b.node, a.node.own_id())) {
    a.node.send_secured(to, MSG_TABLE, body, 4);
    std::this_thread::sleep_for(1ms);
  }
  uint64_t sent = 0;
  for (auto _ : state) {
    const auto stuck = std::chrono::steady_clock::now() + 2s;
    while (sent - b.received.count.load(std::memory_order_relaxed) >= kWindow) {
      std::this_thread::yield();
      if (std::chrono::steady_clock::now() > stuck) {  // never hang: a lost datagram ends the run
        state.SkipWithError("datagrams lost on loopback");
        return;
      }
    }
    a.node.send_secured(to, MSG_TRANSFER, body, sizeof body);
    ++sent;
    // Answer now and then, as a real peer would, so that A's silence counter stays far from its
    // limit of 200 even when A's receive thread is scheduled late.
    if (sent % 32 == 0) {
      PeerAddress back = a.address();
      b.node.send_secured(back, MSG_TABLE, body, 8);
    }
  }
  const auto until = std::chrono::steady_clock::now() + 1s;
  while (b.received.count.load() < sent && std::chrono::steady_clock::now() < until) {
  }
  state.SetItemsProcessed(int64_t(b.received.count.load()));
  state.SetBytesProcessed(int64_t(b.received.count.load() * kDatagram));
  state.counters["lost"] = double(sent - b.received.count.load());
}
BENCHMARK(BM_SecuredDatagramsOneWay)->UseRealTime();

// The cipher's share of one secured datagram: sealing and opening the 332-byte inner message once,
// on one thread (the node seals on the sending thread and opens on the receive thread).
void BM_CipherSealOpenPerDatagram(benchmark::State& state) {
  uint32_t block1[18], block2[18];
  for (int i = 0; i < 18; ++i) block1[i] = block2[i] = 0x01234567u * uint32_t(i + 1);
  DatagramCipher send, receive;
  send.init(block1);
  receive.init(block2);
  uint8_t plain[4 + kBody], sealed[4 + kBody + 16], opened[4 + kBody];
  std::memset(plain, 0x33, sizeof plain);
  for (auto _ : state) {
    const size_t n = send.seal(sealed, sizeof sealed, plain, sizeof plain);
    benchmark::DoNotOptimize(receive.open(opened, sizeof opened, sealed, n));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CipherSealOpenPerDatagram);

// The yardstick: plain sendto/recvfrom of datagrams of the same size between two sockets, the
// receiver on its own thread, with the same window.
void BM_PlainDatagramsOneWay(benchmark::State& state) {
  const int tx = ::socket(AF_INET, SOCK_DGRAM, 0), rx = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(kLoopback);
  ::bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len);
  timeval tv{0, 100000};
  ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::atomic<uint64_t> received{0};
  std::atomic<bool> stop{false};
  std::thread receiver([&] {
    uint8_t buf[8192];
    while (!stop.load()) {
      sockaddr_in from{};
      socklen_t flen = sizeof from;
      if (::recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen) > 0)
        received.fetch_add(1, std::memory_order_relaxed);
    }
  });
  uint8_t dgram[kDatagram];
  std::memset(dgram, 0x33, sizeof dgram);
  uint64_t sent = 0;
  for (auto _ : state) {
    const auto stuck = std::chrono::steady_clock::now() + 2s;
    while (sent - received.load(std::memory_order_relaxed) >= kWindow && std::chrono::steady_clock::now() < stuck)
      std::this_thread::yield();
    ::sendto(tx, dgram, sizeof dgram, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ++sent;
  }
  const auto until = std::chrono::steady_clock::now() + 1s;
  while (received.load() < sent && std::chrono::steady_clock::now() < until) {
  }
  stop = true;
  receiver.join();
  ::close(tx);
  ::close(rx);
  state.SetItemsProcessed(int64_t(received.load()));
  state.SetBytesProcessed(int64_t(received.load() * kDatagram));
  state.counters["lost"] = double(sent - received.load());
}
BENCHMARK(BM_PlainDatagramsOneWay)->UseRealTime();

}  // namespace
}  // namespace olm

BENCHMARK_MAIN();
