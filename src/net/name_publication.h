// Publication of the own name: for every key of the user's name, a walk towards the key finds the
// nodes nearest to it, the pair (key, own NodeId) is stored on the three nearest that answered, and
// every ten seconds those holders are asked for it again. When a holder does not answer with the
// pair, when a node nearer the key than a holder appears in the buckets, or every kRewalkMs, the
// name walks again and is stored on whoever is nearest then.
#pragma once

#include <string_view>
#include <vector>

#include "net/name_key_record.h"

namespace olm {

class NamePublication {
 public:
  NamePublication(const NodeId& own, std::u16string_view user_name);

  // Once a second.
  void tick(NameMessenger& m);
  // A VALUE for `key` from `from`.
  void on_value(const TableKey& key, const PeerAddress& from, NameMessenger& m);
  // The order number of the earliest query of these walks awaiting `from`, or 0.
  uint64_t pending_query(const NodeId& from);
  // A VALUE_NODES answer from `from`. It names no key: it goes to the walk whose query awaiting
  // `from` went out first, or, when none awaits it, tells a check that a holder lost the pair.
  void on_value_nodes(const PeerAddress& from, const std::vector<PeerAddress>& listed, NameMessenger& m);
  void session_ready(const NodeId& id, NameMessenger& m);

  std::vector<NameKeyRecord> view() const;

 private:
  void after_answer(NameKeyEntry& r, NameMessenger& m);
  void check_held(NameKeyEntry& r, NameMessenger& m);
  void finish_check(NameKeyEntry& r, NameMessenger& m);

  NodeId own_;
  std::vector<NameKeyEntry> records_;
};

}  // namespace olm
