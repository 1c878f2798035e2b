/*
 * Remembers the key records that passed check_record, keyed by all of their wire bytes: a set
 * answers lookups, and a deque records insertion order for eviction. parse_and_check parses first,
 * answers from the set when it can, and otherwise runs check_record without holding the lock and
 * inserts the record once it passes. The lock covers only set and deque access.
 */
#include "identity/checked_records.h"

namespace olm {

namespace {

std::string key_of(const uint8_t wire[kKeyRecordBytes]) {
  return std::string(reinterpret_cast<const char*>(wire), kKeyRecordBytes);
}

}  // namespace

CheckedRecords& CheckedRecords::instance() {
  // A function-local static is created once, even when threads race, and uses the default capacity
  // of 256.
  static CheckedRecords records;
  return records;
}

bool CheckedRecords::remembers(const uint8_t wire[kKeyRecordBytes]) {
  const std::string key = key_of(wire);
  std::lock_guard<std::mutex> guard(lock_);
  return passed_.count(key) != 0;
}

bool CheckedRecords::parse_and_check(KeyRecord& record, const uint8_t* wire, size_t len) {
  if (!key_record_from_wire(record, wire, len)) return false;
  // The lookup and the insert take the lock separately, so two threads may both check the same
  // record; the second re-test under the lock keeps it from being stored twice.
  if (remembers(wire)) return true;
  if (!check_record(record)) return false;
  std::string key = key_of(wire);
  std::lock_guard<std::mutex> guard(lock_);
  // A capacity of 0 disables memory, but the check's answer is still returned.
  if (capacity_ == 0 || passed_.count(key) != 0) return true;
  // Eviction follows insertion order; a lookup hit does not move a record to the back.
  if (passed_.size() >= capacity_) {
    passed_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(key);
  passed_.insert(std::move(key));
  return true;
}

size_t CheckedRecords::size() {
  std::lock_guard<std::mutex> guard(lock_);
  return passed_.size();
}

void CheckedRecords::forget_all() {
  std::lock_guard<std::mutex> guard(lock_);
  passed_.clear();
  order_.clear();
}

}  // namespace olm
