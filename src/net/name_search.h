// A name search: for every key of the searched text, a walk towards the key asks the nodes nearest
// to it for the pair. The first VALUE gives the identifier (and the node table then looks that
// identifier up); a walk that gets no closer without a value rests kNameRetrySeconds and walks
// again, kSearchWalks times in all, then the key is given up. A new search replaces the last one;
// the same name asked again goes on with the search under way unless every key was given up.
#pragma once

#include <string_view>
#include <vector>

#include "net/name_key_record.h"

namespace olm {

class NameSearch {
 public:
  explicit NameSearch(const NodeId& own) : own_(own) {}

  void start(std::u16string_view text, NameMessenger& m);
  void tick(NameMessenger& m);
  // A VALUE for `key` naming `found`; true when it ended a key's search (look `found` up then).
  bool on_value(const TableKey& key, const NodeId& found);
  // The order number of the earliest query of these walks awaiting `from`, or 0.
  uint64_t pending_query(const NodeId& from);
  // A VALUE_NODES answer: it goes to the walk whose query awaiting `from` went out first.
  void on_value_nodes(const PeerAddress& from, const std::vector<PeerAddress>& listed, NameMessenger& m);
  void session_ready(const NodeId& id, NameMessenger& m);

  std::vector<NameKeyRecord> view() const;

 private:
  void after_answer(NameKeyEntry& r, NameMessenger& m);

  const NodeId own_;
  std::vector<NameKeyEntry> records_;
};

}  // namespace olm
