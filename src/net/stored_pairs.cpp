#include "net/stored_pairs.h"

#include <algorithm>

namespace olm {

StoredPairs::Store StoredPairs::store(const TableKey& key, const TableKey& value, const NodeId& sender) {
  auto it = by_key_.find(key);
  if (it != by_key_.end())
    for (uint32_t i : it->second)
      if (pairs_[i].value == value) return Store::AlreadyHeld;
  // An empty value would stand in front of the real pair for this key: acknowledged, not kept.
  if (std::all_of(value.begin(), value.end(), [](uint8_t x) { return x == 0; })) return Store::EmptyValue;
  uint32_t& mine = per_sender_[sender.w];
  if (pairs_.size() >= kMaxStoredPairs || mine >= kMaxPairsPerSender) {
    if (mine == 0) per_sender_.erase(sender.w);
    return Store::Full;
  }
  ++mine;
  by_key_[key].push_back(uint32_t(pairs_.size()));
  pairs_.push_back(Pair{key, value});
  return Store::Added;
}

const TableKey* StoredPairs::first_value(const TableKey& key) const {
  auto it = by_key_.find(key);
  if (it == by_key_.end() || it->second.empty()) return nullptr;
  return &pairs_[it->second.front()].value;
}

}  // namespace olm
