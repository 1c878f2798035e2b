/*
 * Keeps the node cache: load reads the stored XML document (or the default bootstrap document),
 * resolves a bounded number of host names, merges each usable record into the shared list under
 * the StoredLists lock and then hands the records to the node table unverified. record_heard
 * merges one node with the current time, and save writes the list back, skipping old records once
 * enough are written. Both load and record_heard add records only through merge_node_cache_record,
 * which keeps the list within its bounds.
 */
#include "net/node_cache.h"

#include <pugixml.hpp>

#include "net/node_table.h"
#include "store/stored_fields.h"
#include "store/stored_time.h"
#include "store/stored_xml.h"
#include "base/utf16_text.h"

namespace olm {

// The default records carry a url and no ip, so load fills their address by DNS; a host that fails
// to resolve keeps ip 0 and is dropped.
std::string default_node_cache_document() {
  std::string text = "<?xml version=\"1.0\"?>\n<users>\n";
  for (const char16_t* host : kBootstrapHosts)
    text += "\t<node url=\"" + utf16_to_utf8(host) + "\" port=\"" + std::to_string(kBootstrapPort) + "\" />\n";
  return text + "</users>\n";
}

void merge_node_cache_record(std::list<NodeCacheRecord>& cache, NodeCacheRecord r, size_t max_records,
                             size_t max_per_address) {
  NodeCacheRecord* oldest = nullptr;
  NodeCacheRecord* oldest_here = nullptr;
  size_t here = 0;
  for (NodeCacheRecord& n : cache) {
    // Only a record with a non-empty identifier can match; one without is always treated as new,
    // even when its address and port are already listed.
    if (!r.node.id.empty() && (n.node.id == r.node.id || (n.node.ip == r.node.ip && n.node.port == r.node.port))) {
      if (n.node.id.empty()) n.node.id = r.node.id;
      if (r.time > n.time) {
        n.node.ip = r.node.ip;
        n.node.port = r.node.port;
        n.time = r.time;
        if (!n.url) n.url = std::move(r.url);
      }
      return;
    }
    // The oldest records are tracked in the same pass, but they matter only when no record
    // matched.
    if (!oldest || n.time < oldest->time) oldest = &n;
    if (n.node.ip == r.node.ip) {
      ++here;
      if (!oldest_here || n.time < oldest_here->time) oldest_here = &n;
    }
  }
  // The per-address bound is checked first: with 32 records already at R's ip, R competes with the
  // oldest of those even when the cache has room overall.
  NodeCacheRecord* victim = here >= max_per_address      ? oldest_here
                            : cache.size() >= max_records ? oldest
                                                          : nullptr;
  if (!victim) {
    cache.push_back(std::move(r));
    return;
  }
  // A victim that is not older than R stays and R is dropped, so a full cache keeps its size.
  if (r.time > victim->time) *victim = std::move(r);
}

// An empty clock falls back to file_time_now, so tests can pass a fixed one.
NodeCache::NodeCache(StoredLists& lists, DnsResolver& dns, std::function<uint64_t()> now)
    : lists_(lists), dns_(dns), now_(now ? std::move(now) : std::function<uint64_t()>(file_time_now)) {}

size_t NodeCache::load(const std::filesystem::path& path, NodeTable* table) {
  pugi::xml_document doc;
  // A missing or unreadable file, or one without a "users" root, is replaced by the default
  // document; reset drops whatever was partly parsed.
  if (!load_stored_document(path, doc) || !doc.child("users")) {
    doc.reset();
    const std::string text = default_node_cache_document();
    doc.load_buffer(text.data(), text.size());
  }
  // Read and resolve first; the cache lock is taken only to merge (it is held alone).
  std::vector<NodeCacheRecord> loaded;
  size_t elements = 0, resolves = 0;
  for (pugi::xml_node node : doc.child("users").children("node")) {
    if (++elements > kMaxStoredRecords) break;
    NodeCacheRecord r;
    for (pugi::xml_attribute a : node.attributes()) {
      const std::string_view name = a.name();
      if (name == "time")
        r.time = parse_stored_time(a.value());
      else if (name == "url")
        r.url = read_stored_text(a);
      else
        read_stored_address(a, r.node);
    }
    // Only the first kNodeCacheMaxResolves records with a url are resolved; a failed resolution
    // keeps the ip read from the file.
    if (r.url && !r.url->empty() && resolves < kNodeCacheMaxResolves) {
      ++resolves;
      if (auto ip = dns_.resolve_a(utf16_to_utf8(*r.url))) r.node.ip = *ip;
    }
    // A record without a time gets the current one, so it counts as recent when saved.
    if (r.node.ip == 0 || r.node.port == 0) continue;
    if (r.time == 0) r.time = now_();
    loaded.push_back(std::move(r));
  }
  lists_.with_lock([&](StoredLists::Lists& l) {
    for (const NodeCacheRecord& r : loaded) merge_node_cache_record(l.node_cache, r);
    return 0;
  });
  // The table hears the nodes after the cache lock is released, and with no recorder, so loaded
  // nodes are not recorded again with the current time as if freshly heard.
  if (table)
    for (const NodeCacheRecord& r : loaded) table->heard(r.node, false, nullptr);
  // The count includes records the merge folded into existing ones or dropped.
  return loaded.size();
}

void NodeCache::record_heard(const PeerAddress& node) {
  NodeCacheRecord r;
  r.node = node;
  r.time = now_();
  lists_.with_lock([&](StoredLists::Lists& l) {
    merge_node_cache_record(l.node_cache, std::move(r));
    return 0;
  });
}

bool NodeCache::save(const std::filesystem::path& path) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("users");
  const uint64_t now = now_();
  const uint64_t window = kNodeCacheRecentSeconds * kFileTimeTicksPerSecond;
  lists_.with_lock([&](StoredLists::Lists& l) {
    size_t written = 0;
    for (const NodeCacheRecord& r : l.node_cache) {
      // Example: once 1000 records are written, one last heard 31 days ago is skipped, since its
      // time plus the 30-day window is before now.
      if (written >= kNodeCacheSaveAlways && r.time + window < now) continue;
      pugi::xml_node n = root.append_child("node");
      write_stored_address(n, r.node);
      n.append_attribute("time") = format_stored_time(r.time).c_str();
      write_stored_text(n, "url", r.url);
      ++written;
    }
    return 0;
  });
  // The document is built under the lock, but the file is written after it is released.
  return save_stored_document(path, doc);
}

std::vector<NodeCacheRecord> NodeCache::records() {
  return lists_.with_lock([](StoredLists::Lists& l) {
    return std::vector<NodeCacheRecord>(l.node_cache.begin(), l.node_cache.end());
  });
}

}  // namespace olm
