// Peer key records, in their 2016-byte wire form, that already passed check_record: a peer met
// again (every table contact, every re-key of a session) skips the fingerprint digest and the
// generator test. Keyed by all the wire bytes, so a record that differs in any byte is checked
// afresh. Bounded: once full, the record remembered longest ago is forgotten first.
//
// One process-wide instance; safe from any thread (one lock, held only for the lookup or insert).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>

#include "crypto/key_record.h"

namespace olm {

class CheckedRecords {
 public:
  static constexpr size_t kDefaultCapacity = 256;

  explicit CheckedRecords(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  static CheckedRecords& instance();

  // Parses the record from its wire form (len must be 2016) and gives check_record's answer,
  // from memory when these exact bytes passed before; a record that passes now is remembered.
  bool parse_and_check(KeyRecord& record, const uint8_t* wire, size_t len);
  bool remembers(const uint8_t wire[kKeyRecordBytes]);
  size_t size();
  void forget_all();

 private:
  const size_t capacity_;
  std::mutex lock_;
  std::unordered_set<std::string> passed_;
  std::deque<std::string> order_;  // oldest first
};

}  // namespace olm
