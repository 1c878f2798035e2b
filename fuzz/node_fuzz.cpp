// The node's receive path for every packet type, fed through SocketFactory: a node ("Alice") with
// a genuine peer ("Bob") that holds a session with her, so that secured messages and user
// searches sealed under the real session keys reach her router. Each input is a sequence of
// records (see split_records); the record's kind chooses what comes in:
//   kind % 5 == 0: the bytes as a datagram from a stranger's address
//   kind % 5 == 1: the bytes with Bob's identifier put in the header, from a stranger's address
//   kind % 5 == 2: the same from Bob's own address
//   kind % 5 == 3: Bob sends a secured message: inner type bytes[0] % 4, body the rest
//   kind % 5 == 4: Bob searches a user name (the bytes)
// After each input Alice must still hold Bob's session, at Bob's address.
#include <chrono>
#include <cstring>
#include <thread>

#include "fuzz_support.h"
#include "net/packet_header.h"
#include "net/udp_node.h"

namespace olm::fuzz {
namespace {

class Sink : public SecuredReceiver {
 public:
  void on_secured(const PeerAddress&, const uint8_t* body, size_t len) override {
    for (size_t i = 0; i < len; ++i) sum_ += body[i];  // every byte handed over is readable
  }
  unsigned sum_ = 0;
};

struct Peer {
  Peer(MemoryNetwork& net, const std::u16string& name) : credentials(key_pair(name)) {
    for (int i = 0; i < 8; ++i) id.w[i] = key_pair(name).record.fingerprint[i];
    NodeOptions o;
    o.self = {id, 0x7F000001, 0};
    o.credentials = &credentials;
    o.sockets = &net;
    o.tick = std::chrono::milliseconds(10);
    for (uint32_t t = 0; t < kInnerTypes; ++t) node.set_receiver(t, &sink);
    node.open(o);
  }
  PeerAddress address() const { return {id, 0x7F000001, node.local_port()}; }
  Credentials credentials;
  NodeId id;
  Sink sink;
  UdpNode node;
};

struct World {
  MemoryNetwork net;
  Peer alice{net, u"Alice"};
  Peer bob{net, u"Bob"};
};

bool has_session(const Peer& a, const Peer& b) {
  auto s = a.node.snapshot(b.id);
  return s && (s->flags & PEER_SESSION) && s->established;
}

// Bob sends until both hold the session (the handshake runs on its own threads).
void establish(World& w) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);  // a loaded machine
  const uint8_t body[] = {1};
  while (!(has_session(w.alice, w.bob) && has_session(w.bob, w.alice))) {
    FUZZ_CHECK(std::chrono::steady_clock::now() < end);
    PeerAddress to = w.alice.address();
    w.bob.node.send_secured(to, 99, body, sizeof body);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

World& world() {
  static World* w = [] {
    auto* made = new World;
    establish(*made);
    return made;
  }();
  return *w;
}

}  // namespace
}  // namespace olm::fuzz

using namespace olm;
using namespace olm::fuzz;

// Key pairs, the prepared requests and the session are made before the first input (and outside
// its time limit).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  world();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  const uint16_t alice_port = w.alice.node.local_port();
  uint8_t dgram[kMaxDatagram + 64];
  for (const Record& r : split_records(data, size)) {
    const size_t n = std::min(r.size, sizeof dgram);
    const uint32_t stranger_ip = 0x0A000000u | r.kind;
    const uint16_t stranger_port = uint16_t(40000 + r.kind);
    switch (r.kind % 5) {
      case 0:
        w.net.inject(alice_port, stranger_ip, stranger_port, r.data, n);
        break;
      case 1:
      case 2: {
        std::memcpy(dgram, r.data, n);
        if (n >= kNodeIdBytes) w.bob.id.write(dgram);
        const bool from_bob = r.kind % 5 == 2;
        w.net.inject(alice_port, from_bob ? 0x7F000001 : stranger_ip,
                     from_bob ? w.bob.node.local_port() : stranger_port, dgram, n);
        break;
      }
      case 3: {
        PeerAddress to = w.alice.address();
        const uint32_t type = n ? r.data[0] % 4 : 0;
        w.bob.node.send_secured(to, type, n > 1 ? r.data + 1 : nullptr, n > 1 ? std::min(n - 1, kMaxSecuredBody) : 0);
        break;
      }
      case 4: {
        PeerAddress found;
        w.bob.node.search_user(r.data, n, found);
        break;
      }
    }
  }
  FUZZ_CHECK(w.net.wait_idle(alice_port));
  // Nothing that comes in ends Bob's session at Alice's or moves him: a stranger cannot open
  // datagrams under the session's keys nor sign a request with Bob's key.
  FUZZ_CHECK(has_session(w.alice, w.bob));
  FUZZ_CHECK(w.alice.node.snapshot(w.bob.id)->address.port == w.bob.node.local_port());
  // Bob drops his side after 200 sends that Alice never answers; he then makes a new one.
  if (!has_session(w.bob, w.alice)) establish(w);
  return 0;
}
