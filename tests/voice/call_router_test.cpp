#include "voice/call_router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace olm {
namespace {

struct Recorder : CallEvents, CallMessageSink {
  struct Event {
    std::string what;
    WindowHandle call = 0;
    PeerAddress peer;
    std::vector<uint8_t> body;
  };
  void open_call(PeerAddress from) override { events.push_back({"open_call", 0, from, {}}); }
  void connection_request(PeerAddress from) override { events.push_back({"connection_request", 0, from, {}}); }
  void call_bound(WindowHandle call, PeerAddress peer) override { events.push_back({"bound", call, peer, {}}); }
  void call_message(WindowHandle call, const PeerAddress& from, const uint8_t* body, size_t len) override {
    events.push_back({"message", call, from, std::vector<uint8_t>(body, body + len)});
  }
  std::vector<Event> take() { return std::exchange(events, {}); }
  std::vector<Event> events;
};

PeerAddress peer(uint32_t word0, uint16_t port) {
  PeerAddress p;
  p.id.w[0] = word0;
  p.ip = 0x7F000001;
  p.port = port;
  return p;
}

void deliver(CallRouter& router, const PeerAddress& from, std::vector<uint8_t> body) {
  router.on_secured(from, body.data(), body.size());
}

TEST(CallRouter, RoutesRequestsOpensBindsAndDelivers) {
  Recorder rec;
  CallRouter router(&rec, &rec);
  const PeerAddress alice = peer(1, 4000), bob = peer(2, 5000);

  // A first body word of 0 is a connection request, whatever calls are open.
  deliver(router, alice, {0, 0, 0, 0, 7});
  auto ev = rec.take();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].what, "connection_request");
  EXPECT_EQ(ev[0].peer, alice);

  // No call can take it: the program is asked to open one.
  deliver(router, alice, {1, 0, 0, 0});
  ev = rec.take();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].what, "open_call");

  // An unbound call takes it and is bound to the sender first.
  router.calls().add(21, PeerAddress{});
  deliver(router, alice, {2, 0, 0, 0, 42});
  ev = rec.take();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].what, "bound");
  EXPECT_EQ(ev[0].call, 21u);
  EXPECT_EQ(ev[1].what, "message");
  EXPECT_EQ(ev[1].body, (std::vector<uint8_t>{2, 0, 0, 0, 42}));
  EXPECT_EQ(router.calls().peer_of(21)->id, alice.id);

  // The bound call keeps the sender's messages ahead of a later unbound one; a body shorter than a
  // word is a call message too. Another sender takes the unbound call.
  router.calls().add(22, PeerAddress{});
  deliver(router, alice, {3});
  ev = rec.take();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].call, 21u);
  EXPECT_TRUE(router.calls().peer_of(22)->id.empty());
  deliver(router, bob, {4, 0, 0, 0});
  ev = rec.take();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].call, 22u);

  // A closed call's slot is free again: its peer's traffic opens a call.
  EXPECT_TRUE(router.calls().remove(21));
  deliver(router, alice, {5, 0, 0, 0});
  ev = rec.take();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].what, "open_call");
}

}  // namespace
}  // namespace olm
