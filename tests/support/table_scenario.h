// Scenarios on the in-memory network, shared by the simulation test and the benchmark: a network
// of N tables with random identifiers and names, joined through a few bootstrap nodes, and lookups
// of random nodes' identifiers from random nodes.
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
  // Start bootstrap, one tick, and the network settles.
  void join(size_t k);
  void run_seconds(int s);

  MemoryNetwork net;
  ScenarioRng rng;
  std::vector<std::u16string> names;
};

struct LookupFigures {
  int tried = 0, from_buckets = 0, found = 0;
  double queries = 0, round_trips = 0, seconds = 0;  // sums over the lookups that walked
  int walked() const { return tried - from_buckets; }
};

// Lookups of the identifiers of random nodes from random nodes. The caller asks Find node again
// once a second for up to `retry_seconds` (only the asking node ticks meanwhile).
LookupFigures run_lookups(TableScenario& sim, int count, int retry_seconds = 0);

// Searches for the names of `count` random nodes from random nodes, all at once, then `seconds` of
// network time; returns {searches, found}.
std::pair<int, int> run_searches(TableScenario& sim, int count, int seconds);

}  // namespace olm
