// The round trip of the stored lists: whatever a load accepts, once saved, loads and saves again
// to the same list and the same file (a load may add what the input lacks, such as the time of a
// record without one, and a saved time keeps whole seconds: the first save settles both).
#pragma once

#include "fuzz_support.h"
#include "store/stored_lists.h"

namespace olm::fuzz {

template <class Load, class Save, class List>
void check_list_round_trip(const uint8_t* data, size_t size, Load load, Save save, List list) {
  const auto input = write_scratch("input.xml", data, size);
  const auto first = scratch_folder() / "first.xml", second = scratch_folder() / "second.xml";
  StoredLists a, b, c;
  if (!load(a, input)) return;
  FUZZ_CHECK(save(a, first));
  FUZZ_CHECK(load(b, first));
  FUZZ_CHECK(save(b, second));
  FUZZ_CHECK(read_whole(first) == read_whole(second));
  FUZZ_CHECK(load(c, second));
  FUZZ_CHECK(list(b) == list(c));
}

}  // namespace olm::fuzz
