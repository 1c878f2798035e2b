// The distributed node table: lookups in simulated networks of growing size (success rate,
// queries and round trips per lookup beside log2 N), the cost of answering one FIND_NODE, and the
// wall time a fresh node started from a cache file with one live entry needs to hold a session
// with that entry and receive its NODES answer (real nodes on 127.0.0.1, real 1 s tick).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "identity/key_pair.h"
#include "net/bootstrap.h"
#include "net/key_pairs.h"
#include "net/node_cache.h"
#include "net/node_table.h"
#include "support/table_scenario.h"
#include "net/table_udp_link.h"
#include "net/udp_node.h"
#include "base/byte_order.h"
#include "store/stored_lists.h"

namespace olm {
namespace {

// --- Simulated lookups ---------------------------------------------------------------------------

void report(benchmark::State& state, size_t n, const LookupFigures& f) {
  state.counters["nodes"] = double(n);
  state.counters["log2_N"] = std::log2(double(n));
  state.counters["found_pct"] = 100.0 * f.found / f.tried;
  state.counters["from_buckets_pct"] = 100.0 * f.from_buckets / f.tried;
  state.counters["queries"] = f.queries / f.walked();
  state.counters["round_trips"] = f.round_trips / f.walked();
}

// Sessions assumed: every message arrives.
void BM_SimLookups(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  LookupFigures f;
  for (auto _ : state) {
    TableScenario sim(n);
    sim.join(4);
    sim.run_seconds(40);
    f = run_lookups(sim, 300);
  }
  report(state, n, f);
}
BENCHMARK(BM_SimLookups)->Arg(250)->Arg(1000)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond);

// With the secured channel's handshake: the first message between two nodes is lost, the session
// is ready a second later, 1% of all messages are lost; Find node is asked again once a second for
// up to 60 s.
void BM_SimLookupsOverHandshakes(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  LookupFigures f;
  for (auto _ : state) {
    MemoryNetwork::Options opt;
    opt.model_handshake = true;
    opt.drop_rate = 0.01;
    TableScenario sim(n, opt);
    sim.join(4);
    sim.run_seconds(40);
    f = run_lookups(sim, 200, 60);
  }
  report(state, n, f);
  state.counters["seconds"] = f.seconds / std::max(1, f.found - f.from_buckets);
}
BENCHMARK(BM_SimLookupsOverHandshakes)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SimSearches(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  std::pair<int, int> r;
  for (auto _ : state) {
    TableScenario sim(n);
    sim.join(4);
    sim.run_seconds(40);
    r = run_searches(sim, 200, 25);
  }
  state.counters["nodes"] = double(n);
  state.counters["found_pct"] = 100.0 * r.second / r.first;
}
BENCHMARK(BM_SimSearches)->Arg(250)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- Answering a FIND_NODE -----------------------------------------------------------------------

class CountingTransport : public TableTransport {
 public:
  bool send_table(const PeerAddress&, const uint8_t*, size_t len) override {
    bytes += len;
    return true;
  }
  int peer_status(const NodeId&) override { return 1; }
  size_t bytes = 0;
};

// A table holding 300 nodes answers FIND_NODE for random targets; yardstick: copying the 40-byte
// entries of a 20-node answer.
void BM_AnswerFindNode(benchmark::State& state) {
  CountingTransport t;
  ScenarioRng rng(5);
  PeerAddress own;
  for (auto& w : own.id.w) w = rng.next();
  NodeTable table(own, u"", t);
  for (int i = 0; i < 300; ++i) {
    PeerAddress p;
    for (auto& w : p.id.w) w = rng.next();
    p.ip = 0x0A000000 + uint32_t(i);
    p.port = 1;
    table.heard(p, true, nullptr);
  }
  PeerAddress asker = own;
  asker.id.w[0] ^= 0x40000000;
  uint8_t body[36];
  store_le32(body, FIND_NODE);
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) store_le32(body + 4 + 4 * i, rng.next());
    table.handle_message(body, sizeof body, asker, nullptr);
  }
  state.counters["table_nodes"] = double(table.node_count());
  benchmark::DoNotOptimize(t.bytes);
}
BENCHMARK(BM_AnswerFindNode);

void BM_YardstickCopyTwentyEntries(benchmark::State& state) {
  std::vector<PeerAddress> nodes(20);
  uint8_t out[8 + 800];
  for (auto _ : state) {
    for (size_t i = 0; i < 20; ++i) write_node_entry(out + 8 + 40 * i, nodes[i]);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_YardstickCopyTwentyEntries);

// --- A fresh node joining from a cache file with one live entry ------------------------------------

using test::key_pair_for;
using test::KeyCredentials;

class NoDns : public DnsResolver {
 public:
  std::optional<uint32_t> resolve_a(std::string_view) override { return std::nullopt; }
};

struct RealPeer {
  explicit RealPeer(const std::u16string& user)
      : key(key_pair_for(user)), credentials(key), cache(lists, dns), link(node, &cache),
        table(PeerAddress{id(), 0x7F000001, 0}, user, link) {
    link.attach(table);
    NodeOptions o;
    o.self = {id(), 0x7F000001, 0};
    o.credentials = &credentials;
    node.open(o);
    table.start();
  }
  ~RealPeer() {
    table.stop();
    node.close();
    link.detach();
  }
  NodeId id() const { return test::id_of(key); }
  const KeyPair& key;
  KeyCredentials credentials;
  StoredLists lists;
  NoDns dns;
  NodeCache cache;
  UdpNode node;
  TableUdpLink link;
  NodeTable table;
};

void BM_JoinFromCacheFile(benchmark::State& state) {
  RealPeer live(u"Live Entry");
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("olm_dht_bench_" + std::to_string(getpid()) + ".xml");
  {
    std::ofstream out(file);
    out << "<users><node ip=\"127.0.0.1\" port=\"" << live.node.local_port() << "\" id=\"" << live.id().text()
        << "\" /></users>\n";
  }
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto fresh = std::make_unique<RealPeer>(u"Fresh " + std::u16string(1, char16_t(u'A' + round++ % 26)));
    state.ResumeTiming();
    fresh->cache.load(file, &fresh->table);
    start_bootstrap(fresh->node, fresh->table);
    while (fresh->table.lookup_status().bootstrap) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state.PauseTiming();
    auto s = fresh->node.snapshot(live.id());
    if (!s || !s->established) state.SkipWithError("no session with the live entry");
    fresh.reset();
    state.ResumeTiming();
  }
  std::filesystem::remove(file);
}
BENCHMARK(BM_JoinFromCacheFile)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace olm

BENCHMARK_MAIN();
