/*
 * Builds and drives scenarios over MemoryNetwork. The constructor adds n nodes with random
 * identifiers and names on consecutive IPs from 0x0A000001, all on one port. join links the
 * bootstrap nodes and then takes each other node through its bootstrap lookup in turn. The run_
 * functions measure identifier lookups, name searches and upkeep PINGs. All choices come from the
 * scenario's ScenarioRng, seeded from the options, so one seed repeats a run.
 */
#include "support/table_scenario.h"

#include <set>

namespace olm {

std::u16string random_user_name(ScenarioRng& rng) {
  static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "ze", "po", "da", "fu"};
  std::u16string name;
  for (int word = 0; word < 2; ++word) {
    if (word) name += u' ';
    // Each word has two to four syllables.
    int len = 2 + int(rng.below(3));
    for (int i = 0; i < len; ++i)
      for (const char* c = syllables[rng.below(12)]; *c; ++c) name += char16_t(*c);
  }
  name += u' ';
  name += char16_t(u'A' + rng.below(26));
  return name;
}

// The scenario generator starts from seed + 7, so it runs apart from the network's drop generator
// seeded with seed itself.
TableScenario::TableScenario(size_t n, const MemoryNetwork::Options& opt) : net(opt), rng(opt.seed + 7) {
  for (size_t i = 0; i < n; ++i) {
    PeerAddress a;
    for (uint32_t& w : a.id.w) w = rng.next();
    // IP i + 1 makes every node's endpoint distinct, so index_of finds each one.
    a.ip = 0x0A000000 + uint32_t(i + 1);
    a.port = 31265;
    names.push_back(random_user_name(rng));
    net.add_node(a, names.back());
  }
}

void TableScenario::join(size_t k) {
  bootstrap_nodes = k;
  for (size_t i = 0; i < k; ++i)
    for (size_t j = 0; j < k; ++j)
      if (i != j) net.table(i).heard(net.address(j), true, nullptr);
  for (size_t i = k; i < net.size(); ++i) {
    NodeTable& t = net.table(i);
    // The two picks may name the same bootstrap node; k must be at least 1, since below takes a
    // remainder by k.
    for (size_t b : {rng.below(k), rng.below(k)})
      t.heard(PeerAddress{NodeId{}, net.address(b).ip, net.address(b).port}, false, nullptr);
    t.start_bootstrap();
    // Each node finishes joining, or gives up after 15 seconds, before the next one starts.
    for (int s = 0; s < 15 && t.lookup_status().in_progress; ++s) {
      t.tick();
      net.deliver_until_quiet();
      net.advance(1000);
    }
  }
}

void TableScenario::run_seconds(int s) {
  for (int i = 0; i < s; ++i) net.second();
}

void TableScenario::leave(double share) {
  const size_t want = size_t(double(net.size()) * share);
  size_t left = 0;
  while (left < want) {
    // Only indices at or above bootstrap_nodes are drawn, so the loop ends only if enough of those
    // nodes are still online to reach want.
    const size_t i = bootstrap_nodes + rng.below(net.size() - bootstrap_nodes);
    if (!net.online(i)) continue;
    net.leave(i);
    ++left;
  }
}

size_t TableScenario::random_online() {
  for (;;) {
    // Redraws until it hits an online node, so at least one must be online.
    const size_t i = rng.below(net.size());
    if (net.online(i)) return i;
  }
}

LookupFigures run_lookups(TableScenario& sim, int count, int limit_seconds) {
  LookupFigures f;
  for (int i = 0; i < count; ++i) {
    const size_t from = sim.random_online(), to = sim.random_online();
    // Pairs that draw the same node are skipped without counting, so tried can fall below count.
    if (from == to) continue;
    NodeTable& t = sim.net.table(from);
    const PeerAddress& target = sim.net.address(to);
    ++f.tried;
    PeerAddress out;
    const uint64_t q0 = sim.net.sent_by(from, FIND_NODE);
    // An answer straight from the buckets counts as found in time, with no walk, queries or
    // seconds.
    if (t.find_node(target.id, out)) {
      ++f.from_buckets;
      ++f.found;
      ++f.in_time;
      continue;
    }
    int rounds = 0;
    bool found = false;
    for (int s = 0; s <= limit_seconds; ++s) {
      // Rounds are counted one by one until the queue empties or the lookup reports found; the
      // rest is then delivered uncounted.
      while (sim.net.queued() && !t.lookup_status().found) {
        sim.net.deliver_round();
        ++rounds;
      }
      sim.net.deliver_until_quiet();
      if (t.find_node(target.id, out)) {
        // Only the exact target address counts as found; a different answer still ends this
        // lookup.
        found = out == target;
        f.seconds += s;
        break;
      }
      sim.net.advance(1000);
      t.tick();
    }
    f.found += found;
    f.in_time += found;
    f.queries += double(sim.net.sent_by(from, FIND_NODE) - q0);
    f.round_trips += rounds / 2.0;  // a query delivered, then its answer
    for (int s = 0; s < 40 && t.lookup_status().in_progress; ++s) {  // let an unfinished one end
      sim.net.advance(1000);
      t.tick();
      sim.net.deliver_until_quiet();
    }
  }
  return f;
}

SearchFigures run_searches(TableScenario& sim, int count, int seconds, int limit_seconds) {
  struct Search {
    size_t from, to;
    int found_at = -1;
  };
  std::vector<Search> searches;
  std::set<size_t> searchers;
  SearchFigures f;
  for (int i = 0; i < count; ++i) {
    Search s{sim.random_online(), sim.random_online()};
    // Each node searches at most once; a repeated searcher is skipped, so tried can be below
    // count.
    if (s.from == s.to || !searchers.insert(s.from).second) continue;
    sim.net.table(s.from).search_name(sim.names[s.to]);
    searches.push_back(s);
  }
  f.tried = int(searches.size());
  sim.net.deliver_until_quiet();
  auto check = [&](int second) {
    for (Search& s : searches) {
      if (s.found_at >= 0) continue;
      const TableKey whole = text_key(sim.names[s.to]);
      for (const NameKeyRecord& r : sim.net.table(s.from).search_records())
        if (r.key == whole && r.value == sim.net.address(s.to).id) s.found_at = second;
    }
  };
  check(0);
  for (int second = 1; second <= seconds; ++second) {
    sim.net.second();
    check(second);
  }
  for (const Search& s : searches) {
    if (s.found_at < 0) continue;
    ++f.found;
    // A search found after limit_seconds adds to found and seconds but not to in_time.
    f.in_time += s.found_at <= limit_seconds;
    f.seconds += s.found_at;
    for (const NameKeyRecord& r : sim.net.table(s.from).search_records()) f.queries += r.queries;
  }
  return f;
}

double upkeep_pings(TableScenario& sim, int seconds) {
  const uint64_t p0 = sim.net.sent_total(PING);
  sim.run_seconds(seconds);
  // Divides by the online count at the end, after the run.
  return double(sim.net.sent_total(PING) - p0) / double(sim.net.online_count()) / seconds;
}

}  // namespace olm
