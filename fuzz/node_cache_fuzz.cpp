// The node cache file (XML): load (host names go to a resolver that knows one name), save, and
// the round trip: loading what was saved and saving again gives the same file.
#include "fuzz_support.h"
#include "net/dns_resolver.h"
#include "net/node_cache.h"

using namespace olm;
using namespace olm::fuzz;

namespace {

class OneName : public DnsResolver {
 public:
  std::optional<uint32_t> resolve_a(std::string_view host) override {
    if (host == "boot1.example") return 0x0A000001u;
    return std::nullopt;
  }
};

constexpr uint64_t kNow = 133'000'000'000'000'000ull;  // a file time in 2022

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OneName dns;
  const auto input = write_scratch("user.xml", data, size);
  const auto first = scratch_folder() / "first.xml", second = scratch_folder() / "second.xml";
  StoredLists la, lb;
  NodeCache a(la, dns, [] { return kNow; }), b(lb, dns, [] { return kNow; });
  a.load(input, nullptr);
  FUZZ_CHECK(a.records().size() <= kNodeCacheMaxRecords);
  FUZZ_CHECK(a.save(first));
  b.load(first, nullptr);
  FUZZ_CHECK(b.save(second));
  FUZZ_CHECK(read_whole(first) == read_whole(second));
  return 0;
}
