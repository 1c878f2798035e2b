// Scenarios on the in-memory network, shared by the simulation test and the benchmark: a network
// of N tables with random identifiers and names, joined through a few bootstrap nodes; lookups of
// random nodes' identifiers and searches of random nodes' names from random nodes, with the time
// and the queries each took; the PINGs of table upkeep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/node_table.h"
#include "support/table_memory_network.h"

namespace olm {

class ScenarioRng {
 public:
  explicit ScenarioRng(uint64_t seed) : s_(seed * 2 + 1) {}
  uint32_t next() {
    s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s_ >> 32);
  }
  size_t below(size_t n) { return size_t(next()) % n; }

 private:
  uint64_t s_;
};

// Two words of random syllables and an initial, e.g. "kalomi satove R".
std::u16string random_user_name(ScenarioRng& rng);

struct TableScenario {
  explicit TableScenario(size_t n, const MemoryNetwork::Options& opt = {});
  // Nodes 0..k-1 are the bootstrap nodes and know each other; every other node in turn joins from
  // the addresses of two of them (without identifiers, as a node cache built from host names has):
  // Start bootstrap, then it ticks (a second of time each) until its bootstrap lookup has ended,
  // at most 15 times, while the network settles after each tick.
  void join(size_t k);
  void run_seconds(int s);
  // A share of the nodes (never the bootstrap nodes) leaves at once.
  void leave(double share);
  // A random node that is still online.
  size_t random_online();

  MemoryNetwork net;
  ScenarioRng rng;
  std::vector<std::u16string> names;
  size_t bootstrap_nodes = 0;
};

struct LookupFigures {
  int tried = 0, from_buckets = 0, found = 0, in_time = 0;
  double queries = 0, round_trips = 0, seconds = 0;  // sums over the lookups that walked
  int walked() const { return tried - from_buckets; }
};

// Lookups, one after the other, of the identifiers of random online nodes from random online
// nodes. The caller asks Find node again once a second (only the asking node ticks meanwhile) for
// up to `limit_seconds`; a lookup that gave the address by then counts as found in time.
LookupFigures run_lookups(TableScenario& sim, int count, int limit_seconds);

struct SearchFigures {
  int tried = 0, found = 0, in_time = 0;
  double queries = 0, seconds = 0;  // sums over the searches that found
};

// Searches for the names of random online nodes from distinct random online nodes, all at once;
// the whole network runs for up to `seconds`; a search has found when the record of the whole
// name holds the owner's identifier, in time when that took at most `limit_seconds`. Queries: the
// FIND_VALUE sent for all keys of the name.
SearchFigures run_searches(TableScenario& sim, int count, int seconds, int limit_seconds);

// PINGs per online node per second while the whole network runs for `seconds`.
double upkeep_pings(TableScenario& sim, int seconds);

}  // namespace olm
