#include "support/table_scenario.h"

namespace olm {

std::u16string random_user_name(ScenarioRng& rng) {
  static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "ze", "po", "da", "fu"};
  std::u16string name;
  for (int word = 0; word < 2; ++word) {
    if (word) name += u' ';
    int len = 2 + int(rng.below(3));
    for (int i = 0; i < len; ++i)
      for (const char* c = syllables[rng.below(12)]; *c; ++c) name += char16_t(*c);
  }
  name += u' ';
  name += char16_t(u'A' + rng.below(26));
  return name;
}

TableScenario::TableScenario(size_t n, const MemoryNetwork::Options& opt) : net(opt), rng(opt.seed + 7) {
  for (size_t i = 0; i < n; ++i) {
    PeerAddress a;
    for (uint32_t& w : a.id.w) w = rng.next();
    a.ip = 0x0A000000 + uint32_t(i + 1);
    a.port = 31265;
    names.push_back(random_user_name(rng));
    net.add_node(a, names.back());
  }
}

void TableScenario::join(size_t k) {
  for (size_t i = 0; i < k; ++i)
    for (size_t j = 0; j < k; ++j)
      if (i != j) net.table(i).heard(net.address(j), true, nullptr);
  for (size_t i = k; i < net.size(); ++i) {
    NodeTable& t = net.table(i);
    for (size_t b : {rng.below(k), rng.below(k)})
      t.heard(PeerAddress{NodeId{}, net.address(b).ip, net.address(b).port}, false, nullptr);
    t.start_bootstrap();
    t.tick();
    net.deliver_until_quiet();
  }
}

void TableScenario::run_seconds(int s) {
  for (int i = 0; i < s; ++i) net.second();
}

LookupFigures run_lookups(TableScenario& sim, int count, int retry_seconds) {
  LookupFigures f;
  for (int i = 0; i < count; ++i) {
    size_t from = sim.rng.below(sim.net.size()), to = sim.rng.below(sim.net.size());
    if (from == to) continue;
    NodeTable& t = sim.net.table(from);
    const PeerAddress& target = sim.net.address(to);
    ++f.tried;
    PeerAddress out;
    const uint64_t q0 = sim.net.sent_by(from, FIND_NODE);
    if (t.find_node(target.id, out)) {
      ++f.from_buckets;
      ++f.found;
      continue;
    }
    int rounds = 0;
    bool found = false;
    for (int s = 0;; ++s) {
      while (sim.net.queued() && !t.lookup_status().found) {
        sim.net.deliver_round();
        ++rounds;
      }
      sim.net.deliver_until_quiet();
      if (t.find_node(target.id, out)) {
        found = out == target;
        f.seconds += s;
        break;
      }
      if (s == retry_seconds) break;
      sim.net.advance(1000);
      t.tick();
    }
    f.found += found;
    f.queries += double(sim.net.sent_by(from, FIND_NODE) - q0);
    f.round_trips += rounds / 2.0;  // a query delivered, then its answer
    sim.net.advance(kLookupLimitMs);  // the next lookup of this node starts afresh
    t.tick();
    sim.net.deliver_until_quiet();
  }
  return f;
}

std::pair<int, int> run_searches(TableScenario& sim, int count, int seconds) {
  struct Search {
    size_t from, to;
  };
  std::vector<Search> searches;
  const size_t n = sim.net.size();
  for (int i = 0; i < count; ++i) {
    Search s{sim.rng.below(n), sim.rng.below(n)};
    if (s.from == s.to) continue;
    sim.net.table(s.from).search_name(sim.names[s.to]);
    searches.push_back(s);
  }
  sim.net.deliver_until_quiet();
  sim.run_seconds(seconds);
  int found = 0;
  for (const Search& s : searches) {
    const TableKey whole = text_key(sim.names[s.to]);
    for (const NameKeyRecord& r : sim.net.table(s.from).search_records())
      if (r.key == whole && r.value == sim.net.address(s.to).id) {
        ++found;
        break;
      }
  }
  return {int(searches.size()), found};
}

}  // namespace olm
