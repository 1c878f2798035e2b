// The distributed node table: lookups and name searches in simulated networks of 1,000, 10,000
// and 100,000 nodes (success rates in time, queries beside log2 N, upkeep PINGs, memory per node
// and run time), the cost of answering one FIND_NODE, and the
// wall time a fresh node started from a cache file with one live entry needs to hold a session
// with that entry and receive its NODES answer (real nodes on 127.0.0.1, real 1 s tick).
#include <benchmark/benchmark.h>
#include <malloc.h>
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
#include "support/key_pairs.h"
#include "net/node_cache.h"
#include "net/node_table.h"
#include "support/table_scenario.h"
#include "net/table_udp_link.h"
#include "net/udp_node.h"
#include "base/byte_order.h"
#include "store/stored_lists.h"

namespace olm {
namespace {

// --- Simulated networks ----------------------------------------------------------------------------
//
// Every network runs with the secured channel's handshake (the first message between two nodes is
// lost, the session is ready a second later). Conditions: 1% loss; 5% loss; 1% loss and a fifth of
// the nodes leaving just before the lookups and searches. Each figure stands beside its yardstick:
// queries beside log2 N, upkeep PINGs beside the 28 per node per second of a never-ending
// replacement cycle (the earlier table), memory per node beside the bytes of its records alone,
// run time beside the messages the simulation delivered.

struct Condition {
  double drop_rate;
  double leave_share;
};
const Condition kConditions[] = {{0.01, 0}, {0.05, 0}, {0.01, 0.2}};

size_t heap_in_use() { return mallinfo2().uordblks; }

// `steady_s`: seconds after the searches until upkeep is measured again, over `steady_window_s`.
void run_network(benchmark::State& state, size_t n, const Condition& c, int lookups, int searches, int steady_s,
                 int steady_window_s) {
  const size_t heap0 = heap_in_use();
  const auto t0 = std::chrono::steady_clock::now();
  MemoryNetwork::Options opt;
  opt.model_handshake = true;
  opt.drop_rate = c.drop_rate;
  auto sim = std::make_unique<TableScenario>(n, opt);
  sim->join(4);
  const auto t_join = std::chrono::steady_clock::now();
  sim->run_seconds(60);
  const size_t heap_settled = heap_in_use();
  size_t records = 0;
  for (size_t i = 0; i < n; ++i) records += sim->net.table(i).node_count();
  const double early_pings = upkeep_pings(*sim, 30);
  if (c.leave_share > 0) sim->leave(c.leave_share);
  LookupFigures f = run_lookups(*sim, lookups, 10);
  SearchFigures s = run_searches(*sim, searches, 30, 30);
  sim->run_seconds(steady_s);
  const double steady_pings = steady_window_s > 0 ? upkeep_pings(*sim, steady_window_s) : early_pings;
  const auto t_end = std::chrono::steady_clock::now();

  auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  state.counters["nodes"] = double(n);
  state.counters["log2_N"] = std::log2(double(n));
  state.counters["lookup_found_10s_pct"] = 100.0 * f.in_time / f.tried;
  state.counters["lookup_queries"] = f.queries / f.walked();
  state.counters["lookup_s"] = f.seconds / std::max(1, f.found - f.from_buckets);
  state.counters["search_found_30s_pct"] = 100.0 * s.in_time / std::max(1, s.tried);
  state.counters["search_queries"] = s.queries / std::max(1, s.found);
  state.counters["search_s"] = s.seconds / std::max(1, s.found);
  state.counters["pings_node_s_60s"] = early_pings;
  state.counters["pings_node_s_later"] = steady_pings;
  state.counters["yardstick_pings_node_s_cycle"] = 28;
  state.counters["table_nodes"] = double(records) / double(n);
  state.counters["bytes_per_node"] = double(heap_settled - std::min(heap_settled, heap0)) / double(n);
  state.counters["yardstick_record_bytes_per_node"] = double(records) * sizeof(NodeRecord) / double(n);
  state.counters["join_s"] = secs(t0, t_join);
  state.counters["run_s"] = secs(t0, t_end);
  state.counters["messages_M"] = double(sim->net.total_delivered()) / 1e6;
  // Part of the heap is the simulation's own bookkeeping of who has a session with whom.
  state.counters["sim_session_bytes_per_node"] = double(sim->net.session_count()) * 48 / double(n);
  state.counters["yardstick_us_per_message"] = 1e6 * secs(t0, t_end) / double(std::max<uint64_t>(1, sim->net.total_delivered()));
}

void BM_SimNetwork(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  // Upkeep is measured again ten minutes in at 1,000 nodes, five at 10,000 (a shorter window).
  const int steady_s = n <= 1000 ? 600 : 300, window_s = n <= 1000 ? 300 : 60;
  for (auto _ : state) run_network(state, n, kConditions[state.range(1)], 300, 200, steady_s, window_s);
}
// Args: nodes, condition (0: 1% loss, 1: 5% loss, 2: 1% loss and 20% leaving).
BENCHMARK(BM_SimNetwork)
    ->ArgsProduct({{1000, 10000}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Internet scale, once: 100,000 nodes, 1% loss.
void BM_SimNetworkLarge(benchmark::State& state) {
  for (auto _ : state) run_network(state, 100000, kConditions[0], 100, 100, 0, 0);
}
BENCHMARK(BM_SimNetworkLarge)->Iterations(1)->Unit(benchmark::kSecond);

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
