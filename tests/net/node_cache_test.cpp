/*
 * Tests the node cache against a fake DNS resolver and a clock read from a test field. Loading
 * reads an XML list of nodes into the cache records and also into a node table, falling back to
 * resolving the bootstrap hosts when there is no usable file. The merge tests show how records are
 * matched by identifier or by address and how the list stays bounded. Saving writes records back
 * in a fixed attribute form, keeping only recent ones beyond the first thousand.
 */
#include "net/node_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "net/node_table.h"
#include "store/stored_time.h"
#include "base/utf16_text.h"

namespace olm {
namespace {

namespace fs = std::filesystem;

// Answers A queries from `answers` and logs every host asked, in order, so tests can count
// lookups; an unknown host returns nullopt, which plays the part of a DNS failure.
class FakeResolver : public DnsResolver {
 public:
  std::optional<uint32_t> resolve_a(std::string_view host) override {
    asked.emplace_back(host);
    auto it = answers.find(std::string(host));
    if (it == answers.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, uint32_t> answers;
  std::vector<std::string> asked;
};

// Every send succeeds and every peer reports status 1; the table needs a transport, but these
// tests never look at what it sends.
class NullTransport : public TableTransport {
 public:
  bool send_table(const PeerAddress&, const uint8_t*, size_t) override { return true; }
  int peer_status(const NodeId&) override { return 1; }
};

// 2024-05-06 07:08:09 UTC
constexpr int64_t kNowUnix = 1714979289;
// kNow is the fixed current time in file-time ticks, and kDay is one day in the same unit, used to
// age records.
const uint64_t kNow = file_time_from_unix(kNowUnix);
constexpr uint64_t kDay = 86400 * kFileTimeTicksPerSecond;

NodeId id_of(uint32_t x) {
  NodeId id;
  id.w = {x, 0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666, 0x77777777};
  return id;
}

// Members are built in declaration order, so `now`, `lists` and `dns` exist before `cache`, and
// `transport` before `table`. The cache's clock lambda reads `now`, so a test moves time by
// changing that field. The directory name carries the process id, so separate test processes do
// not share it.
class NodeCacheTest : public ::testing::Test {
 protected:
  NodeCacheTest()
      : dir(fs::temp_directory_path() / ("olm_node_cache_" + std::to_string(getpid()))),
        cache(lists, dns, [this] { return now; }),
        table(PeerAddress{id_of(0xAAAAAAAA), 0x7F000001, 31265}, u"", transport) {
    fs::create_directories(dir);
  }
  ~NodeCacheTest() override { fs::remove_all(dir); }
  fs::path write(const std::string& text) {
    fs::path p = dir / "user.xml";
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Address-only records, such as bootstrap hosts known only by their resolved address, have an
  // empty identifier.
  size_t table_records_with_empty_id() {
    size_t n = 0;
    table.for_each_record([&](int, const NodeRecord& r) { n += r.node.id.empty(); });
    return n;
  }

  fs::path dir;
  uint64_t now = kNow;
  StoredLists lists;
  FakeResolver dns;
  NodeCache cache;
  NullTransport transport;
  NodeTable table;
};

TEST_F(NodeCacheTest, WithoutFileTheDefaultHostsAreResolved) {
  dns.answers[utf16_to_utf8(kBootstrapHosts[0])] = 0x0A000001;
  dns.answers[utf16_to_utf8(kBootstrapHosts[1])] = 0x0A000002;
  // With no file, each bootstrap host is resolved once and becomes a record with port 31265, no
  // identifier, the current time and its url. Each one also enters the table as an address-only
  // record.
  EXPECT_EQ(cache.load(dir / "missing.xml", &table), 2u);
  EXPECT_EQ(dns.asked.size(), 2u);
  auto recs = cache.records();
  ASSERT_EQ(recs.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(recs[i].node.ip, 0x0A000001u + i);
    EXPECT_EQ(recs[i].node.port, 31265);
    EXPECT_TRUE(recs[i].node.id.empty());
    EXPECT_EQ(recs[i].time, kNow);
    ASSERT_TRUE(recs[i].url);
  }
  EXPECT_EQ(table_records_with_empty_id(), 2u);

  // A file without the root "users" counts as missing; a DNS failure drops a record without "ip".
  NodeCache other(lists, dns, [this] { return now; });
  dns.answers.clear();
  // A null table is accepted; the load then fills only the cache.
  EXPECT_EQ(other.load(write("<nodes><node ip=\"1.2.3.4\" port=\"5\"/></nodes>"), nullptr), 0u);
}

TEST_F(NodeCacheTest, LoadReadsAttributesAndDropsIncompleteRecords) {
  dns.answers["boot.example.test"] = 0x0B000001;
  // Of the eight elements, the <other> element is ignored and three nodes are dropped, so four
  // records remain, in file order. Times are read as yy/mm/dd hh:mm:ss, and unknown attributes
  // such as "extra" are skipped.
  fs::path p = write(
      "<?xml version=\"1.0\"?>\n<users>\n"
      "\t<node ip=\"192.168.1.2\" port=\"4000\" id=\"00000001 11111111 22222222 33333333 44444444 55555555 66666666 "
      "77777777\" time=\"24/05/01 10:00:00\" extra=\"x\"/>\n"
      "\t<node ip=\"10.0.0.9\"/>\n"                                     // no port: dropped
      "\t<node port=\"4000\"/>\n"                                       // no address: dropped
      "\t<node ip=\"300.1.1.1\" port=\"4000\"/>\n"                      // not an address: dropped
      "\t<node ip=\"10.0.0.3\" port=\"4001\" time=\"24/05/01 24:00:00\"/>\n"  // bad time: now
      "\t<node url=\"boot.example.test\" ip=\"10.0.0.4\" port=\"4002\"/>\n"    // resolved address wins
      "\t<node url=\"nothere.example.test\" ip=\"10.0.0.5\" port=\"4003\"/>\n"  // DNS failure keeps ip
      "\t<other ip=\"10.0.0.6\" port=\"4004\"/>\n"
      "</users>\n");
  EXPECT_EQ(cache.load(p, &table), 4u);
  auto recs = cache.records();
  ASSERT_EQ(recs.size(), 4u);
  // The id attribute is eight hex words, word 0 first: 00000001 followed by the fixed words that
  // id_of fills in, so it equals id_of(1).
  EXPECT_EQ(recs[0].node, (PeerAddress{id_of(1), 0xC0A80102, 4000}));
  EXPECT_EQ(recs[0].time, parse_stored_time("24/05/01 10:00:00"));
  EXPECT_EQ(recs[1].node.ip, 0x0A000003u);
  EXPECT_EQ(recs[1].time, kNow);
  EXPECT_EQ(recs[2].node.ip, 0x0B000001u);
  EXPECT_EQ(recs[3].node.ip, 0x0A000005u);
  EXPECT_EQ(recs[3].url, std::u16string(u"nothere.example.test"));
  PeerAddress out;
  // The kept records were also added to the table, which finds the first one by address;
  // node_count matches the four kept records.
  EXPECT_TRUE(table.find_node_by_address(0xC0A80102, out));
  EXPECT_EQ(out.id, id_of(1));
  EXPECT_EQ(table.node_count(), 4u);
}

TEST(NodeCacheMerge, Rules) {
  auto rec = [](uint32_t id, uint32_t ip, uint16_t port, uint64_t time) {
    NodeCacheRecord r;
    // An id of 0 stands for an empty NodeId, which makes an address-only record.
    r.node = PeerAddress{id ? id_of(id) : NodeId{}, ip, port};
    r.time = time;
    return r;
  };
  std::list<NodeCacheRecord> c;
  merge_node_cache_record(c, rec(1, 0x0A000001, 1, 100));
  // Same identifier, newer: moves to the new address and time.
  merge_node_cache_record(c, rec(1, 0x0A000009, 9, 200));
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c.front().node.ip, 0x0A000009u);
  EXPECT_EQ(c.front().time, 200u);
  // Same identifier, older: nothing changes.
  merge_node_cache_record(c, rec(1, 0x0A000001, 1, 150));
  EXPECT_EQ(c.front().node.port, 9);
  // Address-only records are always appended; a node with an identifier at that address fills it in.
  merge_node_cache_record(c, rec(0, 0x0A000002, 2, 100));
  merge_node_cache_record(c, rec(0, 0x0A000002, 2, 100));
  ASSERT_EQ(c.size(), 3u);
  // The list is now [id 1, address-only .2, address-only .2]. This node matches the first
  // address-only record at its address and port, so that record, the second in the list, takes its
  // identifier, time and url, and nothing is appended.
  NodeCacheRecord named = rec(2, 0x0A000002, 2, 300);
  named.url = u"host.example.test";
  merge_node_cache_record(c, named);
  ASSERT_EQ(c.size(), 3u);
  auto second = std::next(c.begin());
  EXPECT_EQ(second->node.id, id_of(2));
  EXPECT_EQ(second->time, 300u);
  EXPECT_EQ(second->url, named.url);
  // Another identifier: appended.
  merge_node_cache_record(c, rec(3, 0x0A000003, 3, 100));
  EXPECT_EQ(c.size(), 4u);
}

TEST(NodeCacheMerge, BoundedInMemory) {
  std::list<NodeCacheRecord> c;
  // One address flooding with new identifiers keeps only its newest few.
  for (uint32_t i = 0; i < 200; ++i) {
    NodeCacheRecord r;
    r.node = PeerAddress{id_of(i + 1), 0x0A000001, 1};
    r.node.port = uint16_t(1000 + i);
    r.time = 1000 + i;
    merge_node_cache_record(c, r);
  }
  ASSERT_EQ(c.size(), kNodeCacheMaxPerAddress);
  uint64_t oldest = UINT64_MAX;
  for (const auto& r : c) oldest = std::min(oldest, r.time);
  // The times run from 1000 to 1199, so the survivors are the newest kNodeCacheMaxPerAddress of
  // them.
  EXPECT_EQ(oldest, 1000u + 200 - kNodeCacheMaxPerAddress);
  // Many addresses: the total stays bounded, older records make room for newer ones.
  const size_t cap = 300;
  // 350 records at distinct addresses, all with times of 5000 or more, against a cap of 300. Each
  // one past the cap evicts the oldest record, so the records at 0x0A000001 go first.
  for (uint32_t i = 0; i < cap + 50; ++i) {
    NodeCacheRecord r;
    r.node = PeerAddress{id_of(0x10000 + i), 0x0B000000 + i, 1};
    r.time = 5000 + i;
    merge_node_cache_record(c, r, cap);
  }
  EXPECT_EQ(c.size(), cap);
  NodeCacheRecord stale;
  stale.node = PeerAddress{id_of(0x90000), 0x0C000001, 1};
  stale.time = 1;  // older than everything kept: dropped
  merge_node_cache_record(c, stale, cap);
  EXPECT_EQ(std::count(c.begin(), c.end(), stale), 0);
  for (const auto& r : c) EXPECT_NE(r.node.ip, 0x0A000001u);  // the oldest went first
}

// Records i ≥ 300 with i % 3 == 0 are 31 days old and the rest 29. Among i from 1000 to 1499, the
// old ones run from 1002 to 1497, which makes 166. Those are the only records the save leaves out,
// so 1334 come back.
TEST_F(NodeCacheTest, SaveWritesFirstThousandThenRecentOnly) {
  // 1500 records; 400 of them (every third from the 300th) are older than 30 days.
  size_t old_after_1000 = 0;
  lists.with_lock([&](StoredLists::Lists& l) {
    for (uint32_t i = 0; i < 1500; ++i) {
      NodeCacheRecord r;
      r.node = PeerAddress{id_of(i + 1), 0x0A000000 + i, 31265};
      bool old = i >= 300 && i % 3 == 0;
      r.time = old ? kNow - 31 * kDay : kNow - 29 * kDay;
      if (old && i >= 1000) ++old_after_1000;
      l.node_cache.push_back(r);
    }
    return 0;
  });
  fs::path p = dir / "saved.xml";
  ASSERT_TRUE(cache.save(p));
  StoredLists again;
  NodeCache loader(again, dns, [this] { return now; });
  EXPECT_EQ(loader.load(p, nullptr), 1500 - old_after_1000);
  auto recs = loader.records();
  // The first thousand keep their original order whatever their age; after them, only the
  // 29-day-old records remain.
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(recs[i].node.ip, 0x0A000000 + i);
  for (size_t i = 1000; i < recs.size(); ++i) EXPECT_EQ(recs[i].time, kNow - 29 * kDay);

  // The file form: attribute order, time text, url only when present.
  lists.with_lock([](StoredLists::Lists& l) {
    l.node_cache.clear();
    return 0;
  });
  NodeCacheRecord r;
  r.node = PeerAddress{id_of(0xABCDEF01), 0xC0A80102, 31265};
  r.time = kNow;
  // push_back stores a copy, so the first record keeps its identifier, and the second is the same
  // node with a url and no identifier.
  lists.with_lock([&](StoredLists::Lists& l) {
    l.node_cache.push_back(r);
    r.url = u"boot.example.test";
    r.node.id = NodeId{};
    l.node_cache.push_back(r);
    return 0;
  });
  ASSERT_TRUE(cache.save(p));
  const std::string text = read(p);
  // The attributes come in the order ip, port, id, time, url. The id is written as uppercase hex
  // words and the time as kNow's yy/mm/dd hh:mm:ss text.
  EXPECT_NE(text.find("<node ip=\"192.168.1.2\" port=\"31265\" id=\"ABCDEF01 11111111 22222222 33333333 44444444 "
                      "55555555 66666666 77777777\" time=\"24/05/06 07:08:09\" />"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("time=\"24/05/06 07:08:09\" url=\"boot.example.test\" />"), std::string::npos) << text;
  // Saving into a directory that does not exist returns false.
  EXPECT_FALSE(cache.save(dir / "no" / "such" / "dir" / "user.xml"));
}

TEST_F(NodeCacheTest, HeardNodesAreRecordedWithTheTime) {
  PeerAddress a{id_of(5), 0x0A000005, 5};
  // The first sighting is stored at kNow. The table's verified heard passes the node on to the
  // cache, where the same identifier with a newer time updates the single record to the new
  // address and to kNow + 1000. The url stays unset.
  cache.record_heard(a);
  now += 1000;
  a.ip = 0x0A000006;
  table.heard(a, true, &cache);  // the table records what it hears
  auto recs = cache.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].node.ip, 0x0A000006u);
  EXPECT_EQ(recs[0].time, kNow + 1000);
  EXPECT_FALSE(recs[0].url);
}

}  // namespace
}  // namespace olm
