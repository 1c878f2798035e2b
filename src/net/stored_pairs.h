// The pairs other nodes store here (STORE), answered to FIND_VALUE with the first pair of a key.
// Pairs are never removed; what peers can make us keep is bounded, in all and per sender. No lock
// of its own: the node table's lock guards it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "base/node_id.h"
#include "net/table_wire.h"

namespace olm {

constexpr size_t kMaxStoredPairs = 100000;
constexpr size_t kMaxPairsPerSender = 256;

class StoredPairs {
 public:
  enum class Store { Added, AlreadyHeld, EmptyValue, Full };
  // Full: nothing stored and nothing to answer; every other result is acknowledged with STORED.
  Store store(const TableKey& key, const TableKey& value, const NodeId& sender);
  // The value of the first pair stored under `key`, or null.
  const TableKey* first_value(const TableKey& key) const;
  size_t size() const { return pairs_.size(); }

 private:
  struct Pair {
    TableKey key;
    TableKey value;
  };
  std::vector<Pair> pairs_;  // arrival order
  std::map<TableKey, std::vector<uint32_t>> by_key_;
  std::map<std::array<uint32_t, 8>, uint32_t> per_sender_;
};

}  // namespace olm
