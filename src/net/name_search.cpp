/*
 * Searches every key of a name with walks towards it. A key becomes Found at its first VALUE
 * carrying an identifier, and GaveUp after kSearchWalks walks that settle without one. Between
 * walks the key waits kNameRetrySeconds ticks. start() replaces the running search unless the same
 * keys, in the same order, are still being searched or were found.
 */
#include "net/name_search.h"

namespace olm {

void NameSearch::start(std::u16string_view text, NameMessenger& m) {
  const std::vector<TableKey> keys = text.empty() ? std::vector<TableKey>{} : name_keys(text);
  // The same name asked again while its search is still under way (or has found): it goes on
  // rather than starting its walks over.
  bool same = !keys.empty() && keys.size() == records_.size();
  // live: at least one key has not given up, so the search is still worth continuing.
  bool live = false;
  for (size_t i = 0; same && i < keys.size(); ++i) {
    same = records_[i].key == keys[i];
    live |= records_[i].state != NameState::GaveUp;
  }
  if (same && live) return;
  records_.clear();
  for (const TableKey& key : keys) {
    NameKeyEntry r;
    r.key = key;
    records_.push_back(std::move(r));
    records_.back().start_walk(own_, m);
    after_answer(records_.back(), m);
  }
}

void NameSearch::after_answer(NameKeyEntry& r, NameMessenger& m) {
  if (r.state != NameState::Walking) return;
  r.walk.ask(m.now_ms(), r.sender(m));
  if (!r.walk.settled(kClosestSize) && !r.walk.idle()) return;
  // A walk that settles here found no value. start_walk() already counted it, so the third such
  // ending gives up. Example: walks 1 and 2 lead to Waiting, walk 3 leads to GaveUp.
  r.end_walk();
  if (r.walks >= kSearchWalks) {
    r.state = NameState::GaveUp;
  } else {
    r.state = NameState::Waiting;
    r.timer = kNameRetrySeconds;
  }
}

void NameSearch::tick(NameMessenger& m) {
  // Found and GaveUp records are left as they are.
  for (NameKeyEntry& r : records_) {
    if (r.state == NameState::Walking) {
      after_answer(r, m);
    } else if (r.state == NameState::Waiting) {
      if (r.timer > 0) {
        --r.timer;
      } else {
        r.start_walk(own_, m);
        after_answer(r, m);
      }
    }
  }
}

bool NameSearch::on_value(const TableKey& key, const NodeId& found) {
  bool ended = false;
  // An empty identifier is not a result.
  if (found.empty()) return false;
  for (NameKeyEntry& r : records_) {
    // The first value found sticks. A key in any other state takes the value, and end_walk() adds
    // nothing when no walk is running.
    if (r.key != key || r.state == NameState::Found) continue;
    r.value = found;
    r.state = NameState::Found;
    r.timer = 0;
    r.end_walk();
    ended = true;
  }
  return ended;
}

uint64_t NameSearch::pending_query(const NodeId& from) {
  uint64_t seq = 0;
  earliest_pending(records_, from, &seq);
  return seq;
}

void NameSearch::on_value_nodes(const PeerAddress& from, const std::vector<PeerAddress>& listed, NameMessenger& m) {
  NameKeyEntry* r = earliest_pending(records_, from.id, nullptr);
  // An answer that no walk is awaiting is dropped.
  if (!r) return;
  r->walk.answered(from.id);
  for (const PeerAddress& n : listed) r->walk.offer(n);
  after_answer(*r, m);
}

void NameSearch::session_ready(const NodeId& id, NameMessenger& m) {
  for (NameKeyEntry& r : records_)
    if (r.state == NameState::Walking) r.walk.session_ready(id, m.now_ms(), r.sender(m));
}

std::vector<NameKeyRecord> NameSearch::view() const {
  std::vector<NameKeyRecord> out;
  for (const NameKeyEntry& r : records_) out.push_back(r.view());
  return out;
}

}  // namespace olm
