/*
 * Keeps the contact and download lists behind mutex_ and moves them to and from their XML files.
 * Mutators build values before taking the lock and splice removed nodes into a local list declared
 * before the guard. The guard is destroyed first, so the removed node is freed only after the lock
 * is released. Loading parses the file unlocked, then feeds each record through add_contact or
 * add_download, which apply the duplicate and size rules. Saving copies the list into a document
 * under the lock and writes the file after releasing it.
 */
#include "store/stored_lists.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "store/stored_fields.h"
#include "store/stored_time.h"
#include "store/stored_xml.h"

namespace olm {

namespace {

bool named(const pugi::xml_attribute& a, const char* name) { return std::strcmp(a.name(), name) == 0; }

}  // namespace

// --- Contacts ----------------------------------------------------------------------------------

bool StoredLists::add_contact(const PeerAddress& address, const std::optional<std::u16string>& name,
                              const std::optional<std::u16string>& announced_name, uint8_t trust) {
  // The copy is made before locking, so the string allocations happen outside the lock.
  Contact c{address, name, announced_name, trust};
  std::lock_guard<std::mutex> g(mutex_);
  for (const Contact& existing : lists_.contacts)
    if (existing.address.id == address.id) return false;
  lists_.contacts.push_back(std::move(c));
  return true;
}

void StoredLists::remove_contact(const NodeId& id) {
  // splice moves the node without copying; the node is destroyed together with `removed` after the
  // guard unlocks.
  std::list<Contact> removed;  // freed after the lock is released
  std::lock_guard<std::mutex> g(mutex_);
  for (auto it = lists_.contacts.begin(); it != lists_.contacts.end(); ++it) {
    if (it->address.id == id) {
      removed.splice(removed.begin(), lists_.contacts, it);
      return;
    }
  }
}

uint8_t StoredLists::trust_of(const NodeId& id) {
  std::lock_guard<std::mutex> g(mutex_);
  for (const Contact& c : lists_.contacts)
    if (c.address.id == id) return c.trust;
  return 0;
}

std::optional<Contact> StoredLists::find_contact(const NodeId& id) {
  std::lock_guard<std::mutex> g(mutex_);
  for (const Contact& c : lists_.contacts)
    if (c.address.id == id) return c;
  return std::nullopt;
}

bool StoredLists::set_trust(const NodeId& id, uint8_t trust) {
  std::lock_guard<std::mutex> g(mutex_);
  for (Contact& c : lists_.contacts) {
    if (c.address.id == id) {
      c.trust = trust;
      return true;
    }
  }
  return false;
}

bool StoredLists::rename_contact(const NodeId& id, const std::optional<std::u16string>& name) {
  // Copied before locking; after the swap, `copy` holds the old name, which is freed after the
  // unlock.
  std::optional<std::u16string> copy = name;
  std::lock_guard<std::mutex> g(mutex_);
  for (Contact& c : lists_.contacts) {
    if (c.address.id == id) {
      c.name.swap(copy);
      return true;
    }
  }
  return false;
}

void StoredLists::clear_all_trust() {
  std::lock_guard<std::mutex> g(mutex_);
  for (Contact& c : lists_.contacts) c.trust = 0;
}

bool StoredLists::load_contacts(const std::filesystem::path& path) {
  pugi::xml_document doc;
  if (!load_stored_document(path, doc)) return false;
  pugi::xml_node root = doc.child("likes");
  size_t count = 0;
  // Nodes are counted whether or not add_contact accepts them, so at most kMaxStoredRecords nodes
  // are ever examined.
  for (pugi::xml_node node = root.child("node"); node && count < kMaxStoredRecords;
       node = node.next_sibling("node"), ++count) {
    Contact c;
    for (pugi::xml_attribute a : node.attributes()) {
      // Address attributes are tried first. For any repeated attribute, the last one wins.
      if (read_stored_address(a, c.address)) continue;
      if (named(a, "name")) {
        c.name = read_stored_text(a);
      } else if (named(a, "name_original")) {
        c.announced_name = read_stored_text(a);
      } else if (named(a, "trust")) {
        // Any true value becomes 1. Because save writes only "true" or "false", a trust byte of 2
        // reads back as 1.
        c.trust = a.as_bool() ? 1 : 0;
      }
    }
    // Goes through add_contact, so a later node with an identifier already listed is dropped and
    // the first one is kept.
    add_contact(c.address, c.name, c.announced_name, c.trust);
  }
  return true;
}

bool StoredLists::save_contacts(const std::filesystem::path& path) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("likes");
  {
    // The document is filled under the lock, but the file write below happens after the lock is
    // released.
    std::lock_guard<std::mutex> g(mutex_);
    for (const Contact& c : lists_.contacts) {
      pugi::xml_node node = root.append_child("node");
      write_stored_address(node, c.address);
      write_stored_text(node, "name", c.name);
      write_stored_text(node, "name_original", c.announced_name);
      node.append_attribute("trust").set_value(c.trust ? "true" : "false");
    }
  }
  // The file is written even when the list is empty, which produces a root with no nodes.
  return save_stored_document(path, doc);
}

void StoredLists::set_contacts_signer(std::function<void()> signer) {
  std::lock_guard<std::mutex> g(mutex_);
  signer_ = std::move(signer);
}

bool StoredLists::save_and_sign(const std::filesystem::path& path) {
  bool saved = save_contacts(path);
  std::function<void()> signer;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // The signer is copied under the lock and called outside it, so a signer that calls back into
    // this object cannot deadlock on mutex_.
    signer = signer_;
  }
  if (signer) signer();
  return saved;
}

// --- Downloads ---------------------------------------------------------------------------------

void StoredLists::add_download(const PeerAddress& sender, const std::optional<std::u16string>& path,
                               const std::optional<std::u16string>& user, uint64_t time) {
  std::list<DownloadRecord> one;
  // A time of 0 is stamped with the current file time here. The original argument still decides
  // where the record goes.
  one.push_back(DownloadRecord{sender, path, user, time ? time : file_time_now()});
  std::lock_guard<std::mutex> g(mutex_);
  // A full list keeps its newest records: an older one appended at the end is left out, a new one
  // at the head pushes out the oldest. (`one` frees whatever it holds after the lock is released.)
  if (time && lists_.downloads.size() >= kMaxDownloads) return;
  // A stamped record goes to the head; a record with its own time goes to the end. When the list
  // is full, a record with a time has already returned above.
  lists_.downloads.splice(time ? lists_.downloads.end() : lists_.downloads.begin(), one);
  // Only a head insert can reach kMaxDownloads + 1. The tail, which is the oldest record, moves
  // into `one` and is freed after the unlock.
  if (lists_.downloads.size() > kMaxDownloads) one.splice(one.end(), lists_.downloads, std::prev(lists_.downloads.end()));
}

void StoredLists::remove_download_at(size_t index) {
  std::list<DownloadRecord> removed;
  std::lock_guard<std::mutex> g(mutex_);
  if (index >= lists_.downloads.size()) return;
  // std::next walks the list from the head, so the cost grows with the index.
  removed.splice(removed.begin(), lists_.downloads, std::next(lists_.downloads.begin(), std::ptrdiff_t(index)));
}

void StoredLists::remove_all_downloads() {
  // Each pass takes and releases the lock for a single record, so other callers can get in
  // between, and each record is freed outside the lock.
  for (;;) {
    std::list<DownloadRecord> removed;
    std::lock_guard<std::mutex> g(mutex_);
    if (lists_.downloads.empty()) return;
    removed.splice(removed.begin(), lists_.downloads, lists_.downloads.begin());
  }
}

std::optional<DownloadRecord> StoredLists::download_at(size_t index) {
  std::lock_guard<std::mutex> g(mutex_);
  if (index >= lists_.downloads.size()) return std::nullopt;
  return *std::next(lists_.downloads.begin(), std::ptrdiff_t(index));
}

size_t StoredLists::download_count() {
  std::lock_guard<std::mutex> g(mutex_);
  return lists_.downloads.size();
}

bool StoredLists::load_downloads(const std::filesystem::path& path) {
  pugi::xml_document doc;
  if (!load_stored_document(path, doc)) return false;
  pugi::xml_node root = doc.child("downloads");
  size_t count = 0;
  for (pugi::xml_node node = root.child("file"); node && count < kMaxStoredRecords;
       node = node.next_sibling("file"), ++count) {
    DownloadRecord r;
    for (pugi::xml_attribute a : node.attributes()) {
      if (read_stored_address(a, r.sender)) continue;
      if (named(a, "name")) {
        r.path = read_stored_text(a);
      } else if (named(a, "user")) {
        r.user = read_stored_text(a);
      } else if (named(a, "time")) {
        // The value is cut to kMaxStoredTextBytes before parsing. Text that does not parse gives
        // 0, the same as a missing attribute.
        r.time = parse_stored_time(std::string_view(a.value()).substr(0, kMaxStoredTextBytes));
      }
    }
    add_download(r.sender, r.path, r.user, r.time);
  }
  return true;
}

bool StoredLists::save_downloads(const std::filesystem::path& path) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("downloads");
  {
    std::lock_guard<std::mutex> g(mutex_);
    for (const DownloadRecord& r : lists_.downloads) {
      pugi::xml_node node = root.append_child("file");
      write_stored_address(node, r.sender);
      write_stored_text(node, "name", r.path);
      write_stored_text(node, "user", r.user);
      node.append_attribute("time").set_value(format_stored_time(r.time).c_str());
    }
  }
  return save_stored_document(path, doc);
}

}  // namespace olm
