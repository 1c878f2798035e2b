// The contact list file (XML): load, and the round trip of what a load accepts.
#include "stores_common.h"

using namespace olm;
using namespace olm::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_list_round_trip(
      data, size, [](StoredLists& l, const std::filesystem::path& p) { return l.load_contacts(p); },
      [](StoredLists& l, const std::filesystem::path& p) { return l.save_contacts(p); },
      [](StoredLists& l) { return l.with_lock([](StoredLists::Lists& x) { return x.contacts; }); });
  return 0;
}
