// The simulation check shared by dht_simulation_test (1% loss) and dht_conditions_slow_test (5%
// loss, churn). A thousand tables on the in-memory network with the secured channel's handshake
// (the first message between two nodes is lost, the session is ready a second later): they join through four
// bootstrap nodes and publish their names; then random nodes look up the identifiers of random
// others and search for random names. Three conditions: 1% loss, 5% loss, and 1% loss with a fifth
// of the nodes leaving just before the lookups and searches start. Prints the figures beside
// log2 N.
//
// Thresholds: the simulation is deterministic (seeded), so these are not noise margins but the
// promise to a user: a lookup gives the address within 10 s and a name search the identifier
// within 30 s, 99 times in 100 (95 with churn, where a fifth of what the tables know is suddenly
// gone and some walks lose their nearest nodes). Queries stay within a small multiple of log2 N
// (three queries in flight per step, a few steps). Upkeep stays below one PING per node per second
// once the tables have settled.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "support/table_scenario.h"

namespace olm {

struct Condition {
  const char* name;
  double drop_rate;
  double leave_share;
};

// Runs the scenario under condition `c` and checks the promises above.
inline void check_condition(const Condition& c) {
  const size_t n = 1000;
  MemoryNetwork::Options opt;
  opt.model_handshake = true;
  opt.drop_rate = c.drop_rate;
  TableScenario sim(n, opt);
  sim.join(4);
  sim.run_seconds(60);  // names walk and are stored; the tables settle
  const double pings = upkeep_pings(sim, 30);
  if (c.leave_share > 0) sim.leave(c.leave_share);
  const double need = c.leave_share > 0 ? 0.95 : 0.99;
  const double log2n = std::log2(double(n));

  LookupFigures f = run_lookups(sim, 200, 10);
  std::printf("[%s] N %zu (log2 N %.1f), upkeep %.3f PINGs/node/s\n", c.name, n, log2n, pings);
  std::printf("[%s] lookups %d: from buckets %d, found in 10 s %d (%.1f%%); per walked lookup %.1f queries, %.1f s\n",
              c.name, f.tried, f.from_buckets, f.in_time, 100.0 * f.in_time / f.tried, f.queries / f.walked(),
              f.seconds / std::max(1, f.found - f.from_buckets));
  EXPECT_GE(double(f.in_time) / f.tried, need);
  EXPECT_LE(f.queries / f.walked(), 3 * log2n);

  SearchFigures s = run_searches(sim, 100, 30, 30);
  std::printf("[%s] searches %d: found in 30 s %d (%.1f%%); per found search %.1f queries, %.1f s\n", c.name,
              s.tried, s.in_time, 100.0 * s.in_time / s.tried, s.queries / std::max(1, s.found),
              s.seconds / std::max(1, s.found));
  EXPECT_GE(double(s.in_time) / s.tried, need);
  EXPECT_LE(pings, 1.0);
}

}  // namespace olm
