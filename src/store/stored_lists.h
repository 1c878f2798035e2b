// The stored lists: the node cache, the contact list and the downloads list, guarded by one lock.
// The lock is held alone: nothing else is locked or called out to while it is held.
//
// Contacts file (root "likes", one "node" per contact) and downloads file (root "downloads", one
// "file" per record) are XML with a version 1.0 declaration, UTF-8 without byte-order mark, one
// element per line indented with a tab. Files are replaced atomically and created with mode 0600.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>

#include "base/node_id.h"

namespace olm {

// One node heard before (the node cache of the distributed table).
struct NodeCacheRecord {
  PeerAddress node;                 // identifier (may be empty), IPv4 address, port
  uint64_t time = 0;                // file time when last heard; 0 = no time yet
  std::optional<std::u16string> url;  // host name resolved at load

  friend bool operator==(const NodeCacheRecord&, const NodeCacheRecord&) = default;
};

struct Contact {
  PeerAddress address;                          // the NodeId is the contact's identity
  std::optional<std::u16string> name;           // display name
  std::optional<std::u16string> announced_name; // the name the peer announced when it was added
  uint8_t trust = 0;                            // 1 = authorised by the user

  friend bool operator==(const Contact&, const Contact&) = default;
};

struct DownloadRecord {
  PeerAddress sender;
  std::optional<std::u16string> path;  // full path of the received file
  std::optional<std::u16string> user;  // the sender's name at the time of the transfer
  uint64_t time = 0;                   // file time when the record was added

  friend bool operator==(const DownloadRecord&, const DownloadRecord&) = default;
};

class StoredLists {
 public:
  struct Lists {
    std::list<NodeCacheRecord> node_cache;
    std::list<Contact> contacts;         // in file order
    std::list<DownloadRecord> downloads; // newest first
  };

  // Runs fn(Lists&) under the lock and returns its result. fn must not lock anything else nor
  // call back into this object.
  template <class Fn>
  decltype(auto) with_lock(Fn&& fn) {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::forward<Fn>(fn)(lists_);
  }

  // --- Contacts -------------------------------------------------------------------------------
  // Adds the contact at the end unless one with the same NodeId exists; true when added.
  bool add_contact(const PeerAddress& address, const std::optional<std::u16string>& name,
                   const std::optional<std::u16string>& announced_name, uint8_t trust);
  // Removes the first contact with that NodeId, if any.
  void remove_contact(const NodeId& id);
  // The contact's trust byte, 0 when there is none.
  uint8_t trust_of(const NodeId& id);
  // A copy of the contact with that NodeId.
  std::optional<Contact> find_contact(const NodeId& id);
  // Change the contact in place; false when there is none.
  bool set_trust(const NodeId& id, uint8_t trust);
  bool rename_contact(const NodeId& id, const std::optional<std::u16string>& name);
  void clear_all_trust();

  // Adds every valid "node" of the file (the list is not emptied first). False when the file is
  // missing, too large or does not parse (the list is unchanged then).
  bool load_contacts(const std::filesystem::path& path);
  // Writes the whole list; false when the file cannot be written.
  bool save_contacts(const std::filesystem::path& path);
  // The signer runs after every save_and_sign, on the calling thread; it is expected to start the
  // background signing of the contacts file. None by default.
  void set_contacts_signer(std::function<void()> signer);
  // save_contacts, then the signer (even when the save failed: the signature covers whatever the
  // file holds).
  bool save_and_sign(const std::filesystem::path& path);

  // --- Downloads ------------------------------------------------------------------------------
  // The list holds at most this many records, the newest.
  static constexpr size_t kMaxDownloads = 10'000;
  // A record with a time is appended (loading keeps the file's order); a record with time 0 gets
  // the current time and goes to the head (it is the newest).
  void add_download(const PeerAddress& sender, const std::optional<std::u16string>& path,
                    const std::optional<std::u16string>& user, uint64_t time);
  // Removes the record at that position; nothing happens past the end.
  void remove_download_at(size_t index);
  // Removes the records from the head one by one, taking the lock for each.
  void remove_all_downloads();
  std::optional<DownloadRecord> download_at(size_t index);
  size_t download_count();

  bool load_downloads(const std::filesystem::path& path);
  bool save_downloads(const std::filesystem::path& path);

 private:
  std::mutex mutex_;
  Lists lists_;
  std::function<void()> signer_;
};

}  // namespace olm
