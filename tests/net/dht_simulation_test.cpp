// A thousand tables on the in-memory network: they join through four bootstrap nodes, publish
// their names, then random nodes look up the identifiers of random others and search for random
// names. Prints the success rates and the queries and round trips per lookup beside log2(N).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "support/table_scenario.h"

namespace olm {
namespace {

TEST(DhtSimulation, ThousandNodesJoinPublishLookUpAndSearch) {
  const size_t n = 1000;
  TableScenario sim(n);
  sim.join(4);
  sim.run_seconds(45);  // bootstrap lookups end, every name is published (STORE at 12 s)

  size_t known = 0;
  for (size_t i = 0; i < n; ++i) {
    known += sim.net.table(i).node_count();
    EXPECT_GT(sim.net.table(i).node_count(), 10u) << i;
  }
  LookupFigures f = run_lookups(sim, 300);
  std::printf("N %zu (log2 N %.1f), mean table size %.1f nodes\n", n, std::log2(double(n)), double(known) / double(n));
  std::printf("lookups %d: answered from the buckets %d, found %d (%.1f%%); per walked lookup %.1f queries, %.1f round trips\n",
              f.tried, f.from_buckets, f.found, 100.0 * f.found / f.tried, f.queries / f.walked(),
              f.round_trips / f.walked());
  EXPECT_GE(double(f.found) / f.tried, 0.95);
  EXPECT_LE(f.queries / f.walked(), std::log2(double(n)));

  auto [searched, found] = run_searches(sim, 100, 25);
  std::printf("searches %d: found %d (%.1f%%)\n", searched, found, 100.0 * found / searched);
  // Records are stored at the three nodes nearest to the key that the publisher knows and asked at
  // the three the searcher knows, so a part of the searches misses in a network this size.
  EXPECT_GE(double(found) / searched, 0.3);
}

}  // namespace
}  // namespace olm
