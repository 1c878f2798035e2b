/*
 * Keeps named secrets as byte vectors in a map guarded by one mutex. put, erase and the destructor
 * overwrite a value with random bytes before dropping it, and get copies a value out only when all
 * of it fits.
 */
#include "store/secret_store.h"

#include <cstring>

#include "crypto/random_pool.h"

namespace olm {

namespace {

// Random bytes go over the contents before the clear; the capacity stays, so the buffer keeps only
// noise.
void wipe(std::vector<uint8_t>& v) {
  if (!v.empty()) fast_random_bytes(v.data(), v.size());
  v.clear();
}

}  // namespace

MemorySecretStore::~MemorySecretStore() {
  for (auto& [name, value] : secrets_) wipe(value);
}

bool MemorySecretStore::put(std::string_view name, const uint8_t* data, size_t len) {
  // A null pointer is accepted only with zero length, which stores an empty secret that get then
  // reports as 0.
  if (len > 0 && !data) return false;
  std::lock_guard<std::mutex> g(mutex_);
  auto it = secrets_.find(name);
  if (it == secrets_.end()) it = secrets_.emplace(std::string(name), std::vector<uint8_t>()).first;
  std::vector<uint8_t>& value = it->second;
  wipe(value);
  // A fresh buffer of the exact size, so that no older copy is left behind by a reallocation.
  std::vector<uint8_t> fresh(data, data + len);
  value.swap(fresh);
  return true;
}

size_t MemorySecretStore::get(std::string_view name, uint8_t* dst, size_t capacity) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = secrets_.find(name);
  if (it == secrets_.end() || it->second.empty() || it->second.size() > capacity || !dst) return 0;
  std::memcpy(dst, it->second.data(), it->second.size());
  return it->second.size();
}

bool MemorySecretStore::erase(std::string_view name) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = secrets_.find(name);
  if (it == secrets_.end()) return true;
  wipe(it->second);
  secrets_.erase(it);
  return true;
}

size_t MemorySecretStore::size() const {
  std::lock_guard<std::mutex> g(mutex_);
  return secrets_.size();
}

}  // namespace olm
