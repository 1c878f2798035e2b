// The node cache: the nodes heard before, kept in the StoredLists and in the file "user.xml"
// (root "users", one "node" per record with "ip", "port", "id", "time" and "url"). Load reads it
// (or, without a usable file, the default document naming the two bootstrap hosts), resolves host
// names through DNS, merges the records and reports them to the node table; every node heard later
// is recorded with the time; Save writes the first 1000 records and, after those, the ones heard
// within the last 30 days.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "net/dns_resolver.h"
#include "base/node_id.h"
#include "net/table_transport.h"
#include "store/stored_lists.h"

namespace olm {

class NodeTable;

// The default bootstrap hosts, asked at the default port when there is no node cache file.
inline constexpr const char16_t* kBootstrapHosts[2] = {u"boot1.olmtelephone.net", u"boot2.olmtelephone.net"};
constexpr uint16_t kBootstrapPort = 31265;

// Save: the first records are written whatever their age, the rest only when recent.
constexpr size_t kNodeCacheSaveAlways = 1000;
constexpr uint64_t kNodeCacheRecentSeconds = 2592000;  // 30 days
// Bounds of the cache in memory: what peers can make us keep.
constexpr size_t kNodeCacheMaxRecords = 10000;
constexpr size_t kNodeCacheMaxPerAddress = 32;
// Host names resolved by one Load; further "url" records keep their "ip".
constexpr size_t kNodeCacheMaxResolves = 16;

// The default document's text.
std::string default_node_cache_document();

// Merges R into the cache (the cache lock held): a record with the same non-empty identifier, or
// with the same address and port, takes R's identifier when it has none, and R's address, port and
// time (and url, when it has none) when R is newer; otherwise R is appended. When the cache is full
// (kNodeCacheMaxRecords, or kNodeCacheMaxPerAddress records for R's IPv4 address) R takes the place
// of the oldest record (of that address) if it is newer, and is dropped otherwise.
void merge_node_cache_record(std::list<NodeCacheRecord>& cache, NodeCacheRecord r,
                             size_t max_records = kNodeCacheMaxRecords,
                             size_t max_per_address = kNodeCacheMaxPerAddress);

class NodeCache : public HeardNodeRecorder {
 public:
  // now: the current file time (100 ns since 1601, UTC).
  NodeCache(StoredLists& lists, DnsResolver& dns, std::function<uint64_t()> now = {});

  // Load (start-up, and when the settings name another file). `table`, when given, hears every
  // loaded node, unverified. Returns the number of records merged.
  size_t load(const std::filesystem::path& path, NodeTable* table);
  // Record heard node: the node with the current time and no url.
  void record_heard(const PeerAddress& node) override;
  // Save (shutdown); false when the file cannot be written.
  bool save(const std::filesystem::path& path);

  std::vector<NodeCacheRecord> records();

 private:
  StoredLists& lists_;
  DnsResolver& dns_;
  std::function<uint64_t()> now_;
};

}  // namespace olm
