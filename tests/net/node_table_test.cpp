#include "net/node_table.h"

#include <gtest/gtest.h>

#include <cstring>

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
  void send_table(const PeerAddress& to, const uint8_t* body, size_t len) override {
    sent.push_back(Sent{to, std::vector<uint8_t>(body, body + len)});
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

TEST(NodeTableMath, ClosestListKeepsTheThreeNearest) {
  NameKeyRecord rec;
  NodeId key{};
  key.w = {0, 0, 0, 0, 0, 0, 0, 0x100};
  key.write(rec.key.data());
  NodeId own = own_id();
  auto at = [&](uint32_t d) {
    NodeId id = key;
    id.w[7] ^= d;
    return peer(id, 0x0A000000 + d);
  };
  offer_closest(rec, at(40), own);
  offer_closest(rec, at(40), own);  // already listed
  offer_closest(rec, peer(own, 1), own);
  offer_closest(rec, at(30), own);
  offer_closest(rec, at(20), own);
  EXPECT_EQ(rec.closest_count, 3);
  offer_closest(rec, at(50), own);  // farther than all: nothing changes
  offer_closest(rec, at(10), own);  // replaces the farthest (40)
  NameKeyRecord before = rec;
  PeerAddress tie = at(30);
  tie.ip = 0x0B000001;  // as far as the farthest entry: replaces nothing
  offer_closest(rec, tie, own);
  std::vector<uint32_t> ips;
  for (int i = 0; i < rec.closest_count; ++i) ips.push_back(rec.closest[size_t(i)].ip & 0xFF);
  EXPECT_EQ(ips, (std::vector<uint32_t>{10, 30, 20}));
  EXPECT_EQ(rec.closest, before.closest);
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
  ASSERT_EQ(queries.size(), 6u);  // the new one first, then the two old ones not yet asked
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

TEST_F(NodeTableTest, LookupGivesUpWhenQuietOrLate) {
  table.heard(peer(at_distance(own.id, 200, 3), 0x0A000001), true, nullptr);
  PeerAddress out;
  NodeId t1 = at_distance(own.id, 100, 1), t2 = at_distance(own.id, 90, 1);
  EXPECT_FALSE(table.find_node(t1, out));
  EXPECT_EQ(transport.of_type(FIND_NODE).size(), 1u);
  clock.now += kLookupQuietMs - 1;
  table.tick();
  EXPECT_TRUE(table.lookup_status().in_progress);
  clock.now += 1;
  table.tick();  // no answer for 5 s
  EXPECT_FALSE(table.lookup_status().in_progress);
  EXPECT_FALSE(table.find_node(t2, out));
  EXPECT_EQ(transport.of_type(FIND_NODE).size(), 2u);

  // Answers that keep coming cannot hold a lookup beyond the overall limit.
  const PeerAddress replier = peer(at_distance(own.id, 200, 3), 0x0A000001);
  for (uint32_t k = 1; k * 4000 < kLookupLimitMs; ++k) {
    clock.now += 4000;
    deliver(node_list(NODES, {peer(at_distance(t2, 10, k), 0x0E000000 + k)}), replier);
    table.tick();
    EXPECT_TRUE(table.lookup_status().in_progress) << k;
  }
  clock.now += 4000;
  table.tick();
  EXPECT_FALSE(table.lookup_status().in_progress);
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

TEST_F(NodeTableTest, ReplacementSlotEvictsUnconfirmedRecord) {
  std::vector<PeerAddress> nodes = fill_bucket(240);
  PeerAddress candidate = peer(at_distance(own.id, 240, 5000), 0x0B000001);
  table.heard(candidate, true, nullptr);
  table.tick();
  // The front record was never pinged: it is pinged six times in a row and replaced.
  auto pings = transport.of_type(PING);
  ASSERT_EQ(pings.size(), 6u);
  for (const Sent& p : pings) EXPECT_EQ(p.to, nodes.front());
  auto recs = table.bucket_records(240);
  EXPECT_EQ(recs.front().node, candidate);
  EXPECT_EQ(recs.size(), 20u);
  EXPECT_TRUE(table.replacement_slots(240).empty());
  EXPECT_EQ(std::count_if(recs.begin(), recs.end(), [&](const NodeRecord& r) { return r.node == nodes.front(); }), 0);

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

TEST(NodeTablePublication, CyclesAndSearchFindsValue) {
  FakeTransport transport;
  FakeClock clock;
  PeerAddress own = peer(own_id(), 0x7F000001);
  NodeTable table(own, u"alice smith", transport, clock);
  auto pubs = table.publication_records();
  ASSERT_EQ(pubs.size(), 3u);
  EXPECT_EQ(pubs[0].value, own.id);
  std::vector<PeerAddress> nodes;
  for (uint32_t i = 0; i < 5; ++i) {
    nodes.push_back(peer(at_distance(own.id, 100 + int(i), 1), 0x0A000000 + i));
    table.heard(nodes.back(), true, nullptr);
  }
  auto count = [&](uint32_t type) { return transport.of_type(type).size(); };
  table.tick();  // state 0: closest list from the buckets, FIND_VALUE to each
  EXPECT_EQ(count(FIND_VALUE), 9u);
  for (const NameKeyRecord& r : table.publication_records()) {
    EXPECT_EQ(r.closest_count, 3);
    EXPECT_EQ(r.state, 1);
    EXPECT_EQ(r.timer, 10);
  }
  for (int i = 0; i < 11; ++i) table.tick();
  EXPECT_EQ(count(STORE), 9u);
  auto st = transport.of_type(STORE)[0];
  ASSERT_EQ(st.body.size(), 68u);
  EXPECT_EQ(NodeId::read(st.body.data() + 36), own.id);
  for (int i = 0; i < 11; ++i) table.tick();
  EXPECT_EQ(count(FIND_VALUE), 18u);
  EXPECT_EQ(table.publication_records()[0].state, 3);
  // A VALUE for the first key keeps it cycling between 2 and 3.
  const TableKey k0 = table.publication_records()[0].key;
  std::vector<uint8_t> rest(k0.begin(), k0.end());
  auto idb = id_bytes(own.id);
  rest.insert(rest.end(), idb.begin(), idb.end());
  std::vector<uint8_t> value_msg = msg(VALUE, rest);
  table.handle_message(value_msg.data(), value_msg.size(), nodes[0], nullptr);
  auto recs = table.publication_records();
  EXPECT_EQ(recs[0].state, 2);
  EXPECT_EQ(recs[0].timer, 10);
  EXPECT_EQ(recs[1].state, 3);
  for (int i = 0; i < 11; ++i) table.tick();
  EXPECT_EQ(table.publication_records()[1].state, 0);  // unconfirmed: publishes again
  EXPECT_EQ(table.publication_records()[0].state, 3);

  // Search: FIND_VALUE at once, then a VALUE sets the found identifier and starts a lookup.
  transport.sent.clear();
  table.search_name(u"bob");
  auto searches = table.search_records();
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0].state, 4);
  EXPECT_EQ(count(FIND_VALUE), 6u);
  for (int i = 0; i < 11; ++i) table.tick();
  EXPECT_EQ(table.search_records()[0].state, 5);
  for (const Sent& s : transport.of_type(STORE))  // a search never stores its empty value
    EXPECT_FALSE(NodeId::read(s.body.data() + 36).empty());

  NodeId bob = at_distance(own.id, 150, 42);
  std::vector<uint8_t> r2(searches[0].key.begin(), searches[0].key.end());
  auto bb = id_bytes(bob);
  r2.insert(r2.end(), bb.begin(), bb.end());
  transport.sent.clear();
  value_msg = msg(VALUE, r2);
  table.handle_message(value_msg.data(), value_msg.size(), nodes[1], nullptr);
  auto s0 = table.search_records()[0];
  EXPECT_EQ(s0.value, bob);
  EXPECT_EQ(s0.state, 5);
  EXPECT_EQ(s0.closest_count, 0);
  EXPECT_EQ(table.lookup_status().target, bob);
  EXPECT_EQ(count(FIND_NODE), 3u);

  // VALUE_NODES refine the closest lists of searches and publications.
  PeerAddress near_key = peer(key_as_id(searches[1].key), 0x0F000001);
  near_key.id.w[7] ^= 1;
  std::vector<uint8_t> vn = node_list(VALUE_NODES, {near_key});
  table.handle_message(vn.data(), vn.size(), nodes[1], nullptr);
  auto s1 = table.search_records()[1];
  bool listed = false;
  for (int i = 0; i < s1.closest_count; ++i) listed |= s1.closest[size_t(i)] == near_key;
  EXPECT_TRUE(listed);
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
