#include "net/node_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "base/byte_order.h"

namespace olm {
namespace {

struct Sent {
  PeerAddress to;
  std::vector<uint8_t> body;
  uint32_t type() const { return body.size() >= 4 ? load_le32(body.data()) : 0xFFFFFFFF; }
};

class FakeTransport : public TableTransport {
 public:
  bool send_table(const PeerAddress& to, const uint8_t* body, size_t len) override {
    sent.push_back(Sent{to, std::vector<uint8_t>(body, body + len)});
    return session;
  }
  int peer_status(const NodeId&) override { return status; }
  std::vector<Sent> of_type(uint32_t t) const {
    std::vector<Sent> out;
    for (const Sent& s : sent)
      if (s.type() == t) out.push_back(s);
    return out;
  }
  std::vector<Sent> sent;
  int status = 1;
  bool session = true;
};

class FakeClock : public Clock {
 public:
  uint64_t now_ms() override { return now; }
  uint64_t now = 1000000;
};

class Recorder : public HeardNodeRecorder {
 public:
  void record_heard(const PeerAddress& node) override { heard.push_back(node); }
  std::vector<PeerAddress> heard;
};

NodeId own_id() {
  NodeId id;
  id.w = {0x12345678, 0x9ABCDEF0, 0x0F1E2D3C, 0x4B5A6978, 0x11111111, 0x22222222, 0x33333333, 0x44444444};
  return id;
}

// An identifier whose distance from `base` has its highest set bit at `bit`, plus `low` below it.
NodeId at_distance(const NodeId& base, int bit, uint32_t low = 0) {
  NodeId d;
  d.w[size_t(7 - bit / 32)] = 1u << (bit % 32);
  d.w[7] |= low & ((bit >= 32 ? 0xFFFFFFFFu : (1u << (bit % 32)) - 1));
  return node_distance(base, d);
}

PeerAddress peer(const NodeId& id, uint32_t ip, uint16_t port = 31265) { return PeerAddress{id, ip, port}; }

std::vector<uint8_t> msg(uint32_t type, const std::vector<uint8_t>& rest = {}) {
  std::vector<uint8_t> b(4);
  store_le32(b.data(), type);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}
std::vector<uint8_t> id_bytes(const NodeId& id) {
  std::vector<uint8_t> b(32);
  id.write(b.data());
  return b;
}
std::vector<uint8_t> node_list(uint32_t type, const std::vector<PeerAddress>& nodes) {
  std::vector<uint8_t> b(8 + 40 * nodes.size());
  store_le32(b.data(), type);
  store_le32(b.data() + 4, uint32_t(nodes.size()));
  for (size_t i = 0; i < nodes.size(); ++i) write_node_entry(b.data() + 8 + 40 * i, nodes[i]);
  return b;
}
std::vector<PeerAddress> parse_list(const Sent& s) {
  std::vector<PeerAddress> out;
  uint32_t n = load_le32(s.body.data() + 4);
  EXPECT_EQ(s.body.size(), 8 + 40 * size_t(n));
  for (uint32_t i = 0; i < n; ++i) out.push_back(read_node_entry(s.body.data() + 8 + 40 * i));
  return out;
}

class NodeTableTest : public ::testing::Test {
 protected:
  NodeTableTest() : own(peer(own_id(), 0x7F000001)), table(own, u"", transport, clock) {}
  void deliver(const std::vector<uint8_t>& body, const PeerAddress& from, HeardNodeRecorder* rec = nullptr) {
    table.handle_message(body.data(), body.size(), from, rec);
  }
  // Fills bucket `bit` with 20 verified nodes; returns them.
  std::vector<PeerAddress> fill_bucket(int bit) {
    std::vector<PeerAddress> out;
    for (uint32_t i = 0; i < 20; ++i) {
      out.push_back(peer(at_distance(own.id, bit, i + 1), 0x0A000000 + uint32_t(bit) * 256 + i));
      table.heard(out.back(), true, nullptr);
    }
    return out;
  }
  FakeTransport transport;
  FakeClock clock;
  PeerAddress own;
  NodeTable table;
};

TEST(NodeTableMath, BucketIndexAndDistanceOrder) {
  NodeId own = own_id();
  struct Case {
    int bit;
    uint32_t low;
  } cases[] = {{255, 0}, {255, 7}, {200, 3}, {32, 5}, {31, 1}, {1, 1}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(bucket_index(own, at_distance(own, c.bit, c.low)), c.bit) << c.bit;
  EXPECT_EQ(bucket_index(own, own), -1);

  // Word 0 is the most significant; later words only break ties.
  NodeId t{}, a{}, b{};
  a.w[0] = 1;
  b.w[7] = 0xFFFFFFFF;
  EXPECT_GT(compare_distance(a, b, t), 0);
  EXPECT_LT(compare_distance(b, a, t), 0);
  EXPECT_EQ(compare_distance(a, a, t), 0);
  a.w = {5, 0, 0, 0, 0, 0, 0, 1};
  b.w = {5, 0, 0, 0, 0, 0, 0, 2};
  t.w = {5, 0, 0, 0, 0, 0, 0, 3};
  EXPECT_GT(compare_distance(a, b, t), 0);  // 1^3 = 2 > 2^3 = 1
}

TEST(NodeTableMath, NodeEntryWireForm) {
  PeerAddress a{own_id(), 0xC0A80102, 31265};
  uint8_t buf[40];
  std::memset(buf, 0xEE, sizeof buf);
  write_node_entry(buf, a);
  EXPECT_EQ(buf[0], 0x78);  // word 0, least significant byte first
  EXPECT_EQ(buf[32], 0x02);
  EXPECT_EQ(buf[35], 0xC0);
  EXPECT_EQ(load_le16(buf + 36), 31265);
  EXPECT_EQ(buf[38], 0);
  EXPECT_EQ(buf[39], 0);
  EXPECT_EQ(read_node_entry(buf), a);
}

TEST(NodeTableMath, KeysOfAName) {
  using V = std::vector<std::u16string>;
  struct Case {
    std::u16string name;
    V texts;
  } cases[] = {
      {u"alice", {u"alice", u"alice"}},
      {u"alice smith", {u"alice", u"smith", u"alice smith"}},
      {u"alice b smith", {u"alice", u"b", u"smith", u"alice b smith"}},
      {u"a b c d", {u"a", u"b", u"c d", u"a b c d"}},
      {u"  alice   smith ", {u"alice", u"smith", u"  alice   smith "}},
      {u"alice ", {u"alice", u"alice "}},
  };
  for (const Case& c : cases) {
    auto got = name_key_texts(c.name);
    EXPECT_EQ(V(got.begin(), got.end()), c.texts);
  }
  auto keys = name_keys(u"alice b smith");
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0], text_key(u"alice"));
  EXPECT_NE(keys[0], keys[1]);
  EXPECT_NE(keys[2], keys[3]);
  auto single = name_keys(u"alice");
  ASSERT_EQ(single.size(), 2u);
  EXPECT_EQ(single[0], single[1]);
}

TEST_F(NodeTableTest, InsertRefreshAndFullBucket) {
  std::vector<PeerAddress> nodes = fill_bucket(250);
  EXPECT_EQ(table.bucket_records(250).size(), 20u);
  EXPECT_EQ(table.bucket_records(250).front().node, nodes[0]);

  // A verified refresh moves the record to the front with the new address.
  clock.now += 5000;
  PeerAddress moved = nodes[7];
  moved.port = 4000;
  table.heard(moved, true, nullptr);
  auto recs = table.bucket_records(250);
  EXPECT_EQ(recs.front().node, moved);
  EXPECT_EQ(recs.front().last_confirmed, clock.now);
  EXPECT_TRUE(recs.front().flags & NodeRecord::kAnswered);

  // Unverified: the address changes only while the peer table says the peer is offline.
  PeerAddress again = nodes[3];
  again.port = 5000;
  table.heard(again, false, nullptr);
  EXPECT_EQ(table.bucket_records(250)[4].node.port, 31265);
  transport.status = 0;
  table.heard(again, false, nullptr);
  EXPECT_EQ(table.bucket_records(250)[4].node.port, 5000);

  // Full bucket: an unverified newcomer is recorded nowhere, a verified one lands in a slot.
  PeerAddress newcomer = peer(at_distance(own.id, 250, 999), 0x0B000001);
  table.heard(newcomer, false, nullptr);
  EXPECT_TRUE(table.replacement_slots(250).empty());
  PeerAddress out;
  EXPECT_FALSE(table.find_node_by_address(newcomer.ip, out));
  table.heard(newcomer, true, nullptr);
  ASSERT_EQ(table.replacement_slots(250).size(), 1u);
  EXPECT_EQ(table.replacement_slots(250)[0], newcomer);
  for (uint32_t i = 0; i < 12; ++i) table.heard(peer(at_distance(own.id, 250, 2000 + i), 0x0C000000 + i), true, nullptr);
  EXPECT_EQ(table.replacement_slots(250).size(), 10u);

  // Own identifier: ignored. Address-only records are told apart by address and port.
  table.heard(own, true, nullptr);
  table.heard(peer(NodeId{}, 0x01020304), false, nullptr);
  table.heard(peer(NodeId{}, 0x01020304), false, nullptr);
  table.heard(peer(NodeId{}, 0x01020304, 1), false, nullptr);
  size_t empty_records = 0;
  table.for_each_record([&](int, const NodeRecord& r) { empty_records += r.node.id.empty(); });
  EXPECT_EQ(empty_records, 2u);
}

TEST_F(NodeTableTest, NodesOrderOwnBucketThenNearerThenFarther) {
  // Buckets 100 (3 nodes), 90 (4), 20 (5), 150 (6), 200 (10).
  std::map<int, std::vector<PeerAddress>> by_bucket;
  uint32_t ip = 0x0A000001;
  for (auto [bit, count] : std::vector<std::pair<int, int>>{{100, 3}, {90, 4}, {20, 5}, {150, 6}, {200, 10}})
    for (int i = 0; i < count; ++i) {
      PeerAddress p = peer(at_distance(own.id, bit, uint32_t(i + 1)), ip++);
      by_bucket[bit].push_back(p);
      table.heard(p, false, nullptr);
    }
  auto expect_order = [&](const NodeId& target, std::vector<int> order) {
    std::vector<PeerAddress> want;
    for (int b : order)
      for (const PeerAddress& p : by_bucket[b]) want.push_back(p);
    if (want.size() > 20) want.resize(20);
    EXPECT_EQ(table.nodes_for(target), want);
  };
  expect_order(at_distance(own.id, 100, 77), {100, 90, 20, 150, 200});
  expect_order(at_distance(own.id, 120), {100, 90, 20, 150, 200});  // empty neighbourhood
  expect_order(at_distance(own.id, 10), {20, 90, 100, 150, 200});    // nothing below: farther ones
  EXPECT_TRUE(table.nodes_for(own.id).empty());

  // Answered over the wire: at most 20, and the asker is recorded as heard.
  Recorder rec;
  PeerAddress asker = peer(at_distance(own.id, 60), 0x0D000001);
  deliver(msg(FIND_NODE, id_bytes(at_distance(own.id, 120))), asker, &rec);
  auto nodes = transport.of_type(NODES);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].to, asker);
  auto listed = parse_list(nodes[0]);
  EXPECT_EQ(listed.size(), 20u);
  EXPECT_EQ(listed[0], by_bucket[100][0]);
  ASSERT_EQ(rec.heard.size(), 1u);
  EXPECT_EQ(table.bucket_records(60).size(), 1u);
}

TEST_F(NodeTableTest, ShortAndUnknownMessages) {
  Recorder rec;
  PeerAddress s = peer(at_distance(own.id, 70), 0x0A000009);
  struct Case {
    std::vector<uint8_t> body;
    bool heard;
  } cases[] = {
      {msg(FIND_NODE, std::vector<uint8_t>(31)), true},
      {msg(STORE, std::vector<uint8_t>(63)), true},
      {msg(FIND_VALUE, std::vector<uint8_t>(31)), true},
      {msg(NODES, {5, 0, 0, 0}), true},  // claims 5 entries, has none
      {msg(VALUE_NODES), true},
      {msg(VALUE, std::vector<uint8_t>(10)), true},
      {msg(0x7777), false},
      {{1, 0, 0}, false},
  };
  for (const Case& c : cases) {
    rec.heard.clear();
    deliver(c.body, s, &rec);
    EXPECT_EQ(rec.heard.size(), c.heard ? 1u : 0u);
  }
  EXPECT_TRUE(transport.sent.empty());
  EXPECT_EQ(table.stored_pair_count(), 0u);
  deliver(msg(PING), s);
  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_EQ(transport.sent[0].type(), PONG);
  EXPECT_EQ(transport.sent[0].body.size(), 4u);
}

TEST_F(NodeTableTest, StoreAndFindValue) {
  PeerAddress s = peer(at_distance(own.id, 70), 0x0A000009);
  std::vector<uint8_t> key(32, 0xAB), v1(32, 1), v2(32, 2), zero(32, 0);
  auto store = [&](const std::vector<uint8_t>& k, const std::vector<uint8_t>& v, const PeerAddress& from) {
    std::vector<uint8_t> rest = k;
    rest.insert(rest.end(), v.begin(), v.end());
    deliver(msg(STORE, rest), from);
  };
  store(key, v1, s);
  store(key, v1, s);
  EXPECT_EQ(table.stored_pair_count(), 1u);
  store(key, v2, s);
  EXPECT_EQ(table.stored_pair_count(), 2u);
  store(key, zero, s);  // an empty value is acknowledged but never stored
  EXPECT_EQ(table.stored_pair_count(), 2u);
  EXPECT_EQ(transport.of_type(STORED).size(), 4u);

  deliver(msg(FIND_VALUE, key), s);
  auto values = transport.of_type(VALUE);
  ASSERT_EQ(values.size(), 1u);
  ASSERT_EQ(values[0].body.size(), 68u);
  EXPECT_TRUE(std::equal(key.begin(), key.end(), values[0].body.begin() + 4));
  EXPECT_TRUE(std::equal(v1.begin(), v1.end(), values[0].body.begin() + 36));

  deliver(msg(FIND_VALUE, std::vector<uint8_t>(32, 0xCD)), s);
  EXPECT_EQ(transport.of_type(VALUE_NODES).size(), 1u);
}

TEST_F(NodeTableTest, StoredPairsAreBoundedPerSender) {
  PeerAddress s = peer(at_distance(own.id, 70), 0x0A000009);
  PeerAddress other = peer(at_distance(own.id, 71), 0x0A00000A);
  for (uint32_t i = 0; i < kMaxPairsPerSender + 10; ++i) {
    std::vector<uint8_t> rest(64, 1);
    store_le32(rest.data(), i);
    deliver(msg(STORE, rest), s);
  }
  EXPECT_EQ(table.stored_pair_count(), kMaxPairsPerSender);
  EXPECT_EQ(transport.of_type(STORED).size(), kMaxPairsPerSender);  // refused ones get no answer
  deliver(msg(STORE, std::vector<uint8_t>(64, 9)), other);
  EXPECT_EQ(table.stored_pair_count(), kMaxPairsPerSender + 1);
}

TEST_F(NodeTableTest, LookupFindsTargetAndEnds) {
  std::vector<PeerAddress> near;
  for (int bit : {200, 180, 160, 140, 120}) {
    near.push_back(peer(at_distance(own.id, bit, 3), 0x0A000000 + uint32_t(bit)));
    table.heard(near.back(), true, nullptr);
  }
  PeerAddress target = peer(at_distance(own.id, 160, 77), 0x0B0B0B0B, 999);
  PeerAddress out;
  EXPECT_FALSE(table.find_node(target.id, out));
  auto queries = transport.of_type(FIND_NODE);
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_EQ(queries[0].to, near[2]);  // the candidate nearest to the target first
  EXPECT_EQ(NodeId::read(queries[0].body.data() + 4), target.id);
  EXPECT_TRUE(table.lookup_status().in_progress);
  EXPECT_FALSE(table.find_node(at_distance(own.id, 30), out));
  EXPECT_EQ(transport.of_type(FIND_NODE).size(), 3u);  // one lookup at a time

  // A reply listing closer nodes makes them candidates and sends three more queries.
  PeerAddress closer = peer(at_distance(target.id, 20), 0x0C000001);
  deliver(node_list(NODES, {closer}), near[2]);
  queries = transport.of_type(FIND_NODE);
  ASSERT_EQ(queries.size(), 4u);  // the answer frees a place: the new, nearer candidate is asked
  EXPECT_EQ(queries[3].to, closer);

  // The reply that lists the target ends the lookup; Find node then answers.
  deliver(node_list(NODES, {target}), closer);
  EXPECT_TRUE(table.wait_lookup(std::chrono::milliseconds(0)));
  EXPECT_FALSE(table.wait_lookup(std::chrono::milliseconds(0)));  // auto-reset
  EXPECT_FALSE(table.lookup_status().in_progress);
  ASSERT_TRUE(table.find_node(target.id, out));
  EXPECT_EQ(out, target);
  EXPECT_TRUE(table.find_node(own.id, out));
  EXPECT_EQ(out, own);
}

TEST_F(NodeTableTest, LookupAsksAgainOnceSessionsExistAndEnds) {
  std::vector<PeerAddress> near;
  for (int bit : {200, 180, 160, 140}) {
    near.push_back(peer(at_distance(own.id, bit, 3), 0x0A000000 + uint32_t(bit)));
    table.heard(near.back(), true, nullptr);
  }
  const NodeId target = at_distance(own.id, 100, 1);
  PeerAddress out;
  transport.session = false;  // every first query is lost to a handshake
  EXPECT_FALSE(table.find_node(target, out));
  EXPECT_EQ(transport.of_type(FIND_NODE).size(), 3u);
  transport.session = true;
  table.heard(near[1], true, nullptr);  // heard over its new session: asked again at once
  ASSERT_EQ(transport.of_type(FIND_NODE).size(), 4u);
  EXPECT_EQ(transport.of_type(FIND_NODE)[3].to, near[1]);
  clock.now += 1000;
  table.tick();  // the other two a second later
  EXPECT_EQ(transport.of_type(FIND_NODE).size(), 6u);
  EXPECT_TRUE(table.lookup_status().in_progress);

  // Nobody answers: each is asked four times in all, then given up; the lookup ends exhausted.
  for (int i = 0; i < 20; ++i) {
    clock.now += 1000;
    table.tick();
  }
  auto st = table.lookup_status();
  EXPECT_EQ(st.state, LookupState::Exhausted);
  EXPECT_EQ(transport.of_type(FIND_NODE).size(), size_t(4 * kWalkMaxSends));
  EXPECT_EQ(st.queries, 4 * kWalkMaxSends);

  // Answers that keep bringing new candidates cannot hold a lookup beyond the overall limit.
  const NodeId t2 = at_distance(own.id, 90, 1);
  EXPECT_FALSE(table.find_node(t2, out));
  for (uint32_t k = 1; k * 1000 < kLookupLimitMs; ++k) {
    clock.now += 1000;
    deliver(node_list(NODES, {peer(at_distance(t2, 10 + int(k % 200), k), 0x0E000000 + k)}), near[k % 4]);
    table.tick();
    ASSERT_TRUE(table.lookup_status().in_progress) << k;
  }
  clock.now += 1000;
  table.tick();
  EXPECT_EQ(table.lookup_status().state, LookupState::TimedOut);
}

TEST_F(NodeTableTest, ContactPing) {
  PeerAddress known = peer(at_distance(own.id, 200, 3), 0x0A000001);
  table.heard(known, true, nullptr);
  PeerAddress stale = known;
  stale.ip = 0x0A0000FF;
  table.contact_ping(stale);
  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_EQ(transport.sent[0].type(), PING);
  EXPECT_EQ(transport.sent[0].to, known);  // the recorded node

  transport.sent.clear();
  PeerAddress unknown = peer(at_distance(own.id, 150, 3), 0x0A000002);
  table.contact_ping(unknown);
  EXPECT_EQ(transport.of_type(FIND_NODE).size(), 1u);  // a lookup for it started
  ASSERT_EQ(transport.of_type(PING).size(), 1u);
  EXPECT_EQ(transport.of_type(PING)[0].to, unknown);
  EXPECT_EQ(table.bucket_records(150).size(), 1u);

  // Address-only peers are told apart by address and port.
  transport.sent.clear();
  table.heard(peer(NodeId{}, 0x0A000010), false, nullptr);
  table.heard(peer(NodeId{}, 0x0A000011), false, nullptr);
  table.contact_ping(peer(NodeId{}, 0x0A000011));
  ASSERT_EQ(transport.of_type(PING).size(), 1u);
  EXPECT_EQ(transport.of_type(PING)[0].to.ip, 0x0A000011u);
}

TEST_F(NodeTableTest, UpkeepPingsOnlyQuietRecordsAndReplacesSilentOnes) {
  std::vector<PeerAddress> nodes = fill_bucket(240);
  PeerAddress candidate = peer(at_distance(own.id, 240, 5000), 0x0B000001);
  // Every record was heard lately: a waiting candidate costs no PING and is let go.
  table.heard(candidate, true, nullptr);
  table.tick();
  EXPECT_TRUE(transport.of_type(PING).empty());
  EXPECT_TRUE(table.replacement_slots(240).empty());

  // A settled table pings nothing for a long while.
  for (uint64_t i = 0; i < kQuietBeforeCheckMs / 1000 + 60; ++i) {
    clock.now += 1000;
    for (size_t k = 1; k < nodes.size(); ++k) table.heard(nodes[k], true, nullptr);  // all but the first talk
    table.tick();
  }
  EXPECT_TRUE(transport.of_type(PING).empty());

  // A candidate waits and the first record has been quiet long enough: it alone is pinged.
  table.heard(candidate, true, nullptr);
  table.tick();
  auto pings = transport.of_type(PING);
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0].to, nodes[0]);
  // It answers: it stays, and the candidate goes.
  table.heard(nodes[0], true, nullptr);
  clock.now += 1000;
  table.tick();
  EXPECT_EQ(table.bucket_records(240).front().node, nodes[0]);
  EXPECT_TRUE(table.replacement_slots(240).empty());

  // Quiet again and silent this time: four PINGs two seconds apart, then the candidate takes its place.
  clock.now += kQuietBeforeCheckMs;
  for (size_t k = 1; k < nodes.size(); ++k) table.heard(nodes[k], true, nullptr);
  table.heard(candidate, true, nullptr);
  transport.sent.clear();
  for (int i = 0; i < 10; ++i) {
    table.tick();
    clock.now += 1000;
  }
  pings = transport.of_type(PING);
  EXPECT_EQ(pings.size(), size_t(kCheckPings));
  for (const Sent& p : pings) EXPECT_EQ(p.to, nodes[0]);
  auto recs = table.bucket_records(240);
  EXPECT_EQ(recs.size(), 20u);
  EXPECT_EQ(recs.front().node, candidate);
  EXPECT_EQ(std::count_if(recs.begin(), recs.end(), [&](const NodeRecord& r) { return r.node == nodes[0]; }), 0);

  // Without a candidate, a record quiet for very long is checked too, and goes when silent.
  transport.sent.clear();
  clock.now += kQuietRefreshMs;
  for (size_t k = 1; k < nodes.size(); ++k) table.heard(nodes[k], true, nullptr);
  for (int i = 0; i < 10; ++i) {
    table.tick();
    clock.now += 1000;
  }
  EXPECT_EQ(transport.of_type(PING).size(), size_t(kCheckPings));
  EXPECT_EQ(table.bucket_records(240).size(), 19u);
}

TEST_F(NodeTableTest, BootstrapAsksForOwnIdUntilFirstNodes) {
  PeerAddress placeholder = peer(NodeId{}, 0x0A000001);
  table.heard(placeholder, false, nullptr);
  PeerAddress other = peer(at_distance(own.id, 200, 1), 0x0A000002);
  table.heard(other, true, nullptr);
  table.start_bootstrap();
  EXPECT_TRUE(table.lookup_status().in_progress);
  for (int i = 0; i < 2; ++i) {
    table.tick();
    auto q = transport.of_type(FIND_NODE);
    ASSERT_EQ(q.size(), size_t(2 * (i + 1)));
    for (const Sent& s : q) EXPECT_EQ(NodeId::read(s.body.data() + 4), own.id);
  }
  // The bootstrap host answers under its real identifier: its placeholder goes.
  PeerAddress real = peer(at_distance(own.id, 180, 1), placeholder.ip);
  PeerAddress listed = peer(at_distance(own.id, 3, 1), 0x0A000003);
  transport.sent.clear();
  deliver(node_list(NODES, {listed}), real);
  EXPECT_FALSE(table.lookup_status().bootstrap);
  size_t empty_records = 0;
  table.for_each_record([&](int, const NodeRecord& r) { empty_records += r.node.id.empty(); });
  EXPECT_EQ(empty_records, 0u);
  EXPECT_EQ(table.bucket_records(3).size(), 1u);
  EXPECT_EQ(table.bucket_records(180).size(), 1u);
  ASSERT_EQ(transport.of_type(FIND_NODE).size(), 1u);  // the self-lookup goes on
  EXPECT_EQ(transport.of_type(FIND_NODE)[0].to, listed);
  table.tick();
  EXPECT_EQ(transport.of_type(FIND_NODE).size(), 1u);  // no more bootstrap queries
}

// The walk towards a key keeps the nearest candidates in order, asks three at a time, asks again a
// candidate whose query was lost for want of a session (after a second, or at once when it is
// heard over one), and gives up one that never answers.
TEST(KeyWalkTest, OrderRetriesAndGivingUp) {
  NodeId own = own_id();
  NodeId target = at_distance(own, 200, 0);
  KeyWalk walk(target, own, 4);
  std::vector<PeerAddress> by_distance;
  for (int bit : {3, 10, 40, 90, 150}) by_distance.push_back(peer(at_distance(target, bit, 1), 0x0A000000 + uint32_t(bit)));
  for (int i : {3, 1, 4, 0, 2}) EXPECT_TRUE(walk.offer(by_distance[size_t(i)])) << i;  // the farthest falls out
  EXPECT_FALSE(walk.offer(by_distance[1]));
  EXPECT_FALSE(walk.offer(peer(own, 1)));
  EXPECT_FALSE(walk.offer(peer(NodeId{}, 2)));
  ASSERT_EQ(walk.candidates().size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(walk.candidates()[i].node, by_distance[i]);

  std::vector<PeerAddress> asked;
  bool session = false;
  auto send = [&](const PeerAddress& p) {
    asked.push_back(p);
    return session;
  };
  uint64_t now = 1000;
  walk.ask(now, send);
  ASSERT_EQ(asked, (std::vector<PeerAddress>{by_distance[0], by_distance[1], by_distance[2]}));
  EXPECT_EQ(walk.candidates()[0].state, CandidateState::AwaitingSession);
  walk.ask(now + 500, send);
  EXPECT_EQ(asked.size(), 3u);  // too early to ask again, and three are outstanding
  session = true;
  walk.session_ready(by_distance[1].id, now + 500, send);  // heard over a session: asked at once
  EXPECT_EQ(asked.back(), by_distance[1]);
  walk.ask(now + 1000, send);  // the other two a second later
  EXPECT_EQ(asked.size(), 6u);
  EXPECT_TRUE(walk.answered(by_distance[1].id));
  walk.ask(now + 1000, send);  // a place is free: the fourth is asked
  EXPECT_EQ(asked.back(), by_distance[3]);
  EXPECT_FALSE(walk.settled(2));
  // No answers from the others: asked again every 2 s, four queries each, then given up.
  for (uint64_t t = now + 3000; t <= now + 20000; t += 1000) walk.ask(t, send);
  EXPECT_EQ(walk.candidates()[0].sends, kWalkMaxSends);
  EXPECT_EQ(walk.candidates()[0].state, CandidateState::Unreachable);
  EXPECT_TRUE(walk.idle());
  EXPECT_TRUE(walk.settled(1));  // the nearest that can answer has answered
  EXPECT_EQ(walk.nearest_answered(3), std::vector<PeerAddress>{by_distance[1]});
  EXPECT_EQ(walk.queries(), uint32_t(asked.size()));
}

// Answers FIND_VALUE queries the way a small network would, until no query is left unanswered.
struct NameNetwork {
  FakeTransport& transport;
  NodeTable& table;
  std::function<std::vector<uint8_t>(const PeerAddress& to, const TableKey& key)> answer;
  size_t done = 0;
  void pump() {
    while (done < transport.sent.size()) {
      Sent s = transport.sent[done++];
      if (s.type() != FIND_VALUE) continue;
      TableKey key;
      std::memcpy(key.data(), s.body.data() + 4, 32);
      std::vector<uint8_t> reply = answer(s.to, key);
      if (!reply.empty()) table.handle_message(reply.data(), reply.size(), s.to, nullptr);
    }
  }
  std::vector<PeerAddress> stored_on(const TableKey& key) const {
    std::vector<PeerAddress> out;
    for (const Sent& s : transport.of_type(STORE))
      if (std::equal(key.begin(), key.end(), s.body.begin() + 4)) out.push_back(s.to);
    return out;
  }
};

std::vector<uint8_t> value_msg(const TableKey& key, const NodeId& value) {
  std::vector<uint8_t> rest(key.begin(), key.end());
  auto v = id_bytes(value);
  rest.insert(rest.end(), v.begin(), v.end());
  return msg(VALUE, rest);
}

TEST(NodeTableNames, PublicationWalksToTheNearestNodesAndKeepsThemHolding) {
  FakeTransport transport;
  FakeClock clock;
  PeerAddress own = peer(own_id(), 0x7F000001);
  NodeTable table(own, u"alice smith", transport, clock);
  auto pubs = table.publication_records();
  ASSERT_EQ(pubs.size(), 3u);
  const TableKey whole = text_key(u"alice smith");
  const NodeId whole_id = key_as_id(whole);
  std::vector<PeerAddress> known;
  for (uint32_t i = 0; i < 6; ++i) {
    known.push_back(peer(at_distance(own.id, 100 + int(i), 1), 0x0A000000 + i));
    table.heard(known.back(), true, nullptr);
  }
  // Two nodes nearer the whole name's key than any the table knows; the known ones point to the
  // first, the first to the second.
  PeerAddress nearer = peer(at_distance(whole_id, 20, 1), 0x0B000001);
  PeerAddress nearest = peer(at_distance(whole_id, 5, 1), 0x0B000002);
  NameNetwork net{transport, table, [&](const PeerAddress& to, const TableKey& key) {
                    std::vector<PeerAddress> list;
                    if (key == whole) list = {to == nearer ? nearest : nearer};
                    return node_list(VALUE_NODES, list);
                  }};
  table.tick();
  net.pump();
  for (const NameKeyRecord& r : table.publication_records()) {
    EXPECT_EQ(r.state, NameState::Held) << name_state_name(r.state);
    EXPECT_EQ(r.closest_count, 3);
  }
  auto on = net.stored_on(whole);
  ASSERT_EQ(on.size(), 3u);
  EXPECT_EQ(on[0], nearest);
  EXPECT_EQ(on[1], nearer);
  for (const Sent& s : transport.of_type(STORE)) EXPECT_EQ(NodeId::read(s.body.data() + 36), own.id);

  // Ten seconds later the holders are asked; all answer VALUE: the name stays held.
  net.answer = [&](const PeerAddress&, const TableKey& key) { return value_msg(key, own.id); };
  for (int i = 0; i < kHeldCheckSeconds + 1; ++i) table.tick();
  EXPECT_EQ(table.publication_records()[2].state, NameState::Confirming);
  net.pump();
  for (int i = 0; i < kConfirmWaitSeconds + 1; ++i) table.tick();
  EXPECT_EQ(table.publication_records()[2].state, NameState::Held);

  // The nearest holder leaves: asked again while the check waits, then the name walks again and
  // is stored on whoever is nearest now.
  net.answer = [&](const PeerAddress& to, const TableKey& key) {
    return to == nearest ? std::vector<uint8_t>{} : value_msg(key, own.id);
  };
  const size_t stores = transport.of_type(STORE).size();
  for (int i = 0; i < kHeldCheckSeconds + 1; ++i) table.tick();
  size_t asked_nearest = 0;
  for (int i = 0; i < kConfirmWaitSeconds + 1; ++i) {
    net.pump();
    table.tick();
  }
  for (const Sent& s : transport.of_type(FIND_VALUE)) asked_nearest += s.to == nearest;
  EXPECT_GE(asked_nearest, 3u);
  net.answer = [&](const PeerAddress& to, const TableKey&) {
    return to == nearest ? std::vector<uint8_t>{} : node_list(VALUE_NODES, {});
  };
  for (int i = 0; i < 12; ++i) {
    net.pump();
    clock.now += 1000;
    table.tick();
  }
  auto rec = table.publication_records()[2];
  EXPECT_EQ(rec.state, NameState::Held) << name_state_name(rec.state);
  EXPECT_GT(transport.of_type(STORE).size(), stores);
  for (int i = 0; i < rec.closest_count; ++i) EXPECT_NE(rec.closest[size_t(i)], nearest);
}

TEST(NodeTableNames, SearchFindsTheValueOrGivesUp) {
  FakeTransport transport;
  FakeClock clock;
  PeerAddress own = peer(own_id(), 0x7F000001);
  NodeTable table(own, u"", transport, clock);
  for (uint32_t i = 0; i < 5; ++i) table.heard(peer(at_distance(own.id, 100 + int(i), 1), 0x0A000000 + i), true, nullptr);
  const NodeId bob = at_distance(own.id, 150, 42);
  NameNetwork net{transport, table, [&](const PeerAddress& to, const TableKey& key) {
                    return to.ip == 0x0A000003 ? value_msg(key, bob) : node_list(VALUE_NODES, {});
                  }};
  table.search_name(u"bob");
  EXPECT_EQ(transport.of_type(FIND_VALUE).size(), 6u);  // two keys, three queries each
  net.pump();
  for (const NameKeyRecord& r : table.search_records()) {
    EXPECT_EQ(r.state, NameState::Found);
    EXPECT_EQ(r.value, bob);
  }
  EXPECT_EQ(table.lookup_status().target, bob);  // and a lookup of the identifier starts

  // Nobody holds it: three walks, ten seconds apart, then the search gives up.
  transport.sent.clear();
  net.done = 0;
  net.answer = [&](const PeerAddress&, const TableKey&) { return node_list(VALUE_NODES, {}); };
  table.search_name(u"carol");
  const size_t first_queries = transport.of_type(FIND_VALUE).size();
  table.search_name(u"carol");  // asked again while under way: it goes on
  EXPECT_EQ(transport.of_type(FIND_VALUE).size(), first_queries);
  for (int i = 0; i < 3 * (kNameRetrySeconds + 2); ++i) {
    net.pump();
    table.tick();
  }
  for (const NameKeyRecord& r : table.search_records()) {
    EXPECT_EQ(r.state, NameState::GaveUp);
    EXPECT_EQ(r.walks, kSearchWalks);
    EXPECT_TRUE(r.value.empty());
  }
  for (const Sent& s : transport.of_type(STORE)) EXPECT_FALSE(NodeId::read(s.body.data() + 36).empty());
  table.search_name(u"carol");  // given up: asked again, it starts over
  for (const NameKeyRecord& r : table.search_records()) EXPECT_EQ(r.walks, 1);
}

TEST(NodeTableThread, StartsAndStops) {
  FakeTransport transport;
  NodeTable table(peer(own_id(), 1), u"x", transport);
  table.start();
  table.start();  // already running: nothing happens
  table.search_name(u"y");
  table.stop();
  table.stop();
}

}  // namespace
}  // namespace olm
