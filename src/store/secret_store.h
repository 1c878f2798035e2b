// Named secrets kept outside the program's own files. The desktop shell backs this with the
// system keyring; tests and the headless peer use MemorySecretStore.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace olm {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Stores (or replaces) the secret `name`. False when it could not be stored.
  virtual bool put(std::string_view name, const uint8_t* data, size_t len) = 0;
  // Copies the secret `name` into `dst` and returns its length; 0 when there is none, when it is
  // empty or when it is longer than `capacity` (nothing is copied then).
  virtual size_t get(std::string_view name, uint8_t* dst, size_t capacity) = 0;
  // Forgets the secret `name`. True when it is gone (or was never there).
  virtual bool erase(std::string_view name) = 0;
};

// Secrets held in process memory only; every copy it drops is overwritten first. Safe to call
// from any thread.
class MemorySecretStore final : public SecretStore {
 public:
  MemorySecretStore() = default;
  ~MemorySecretStore() override;
  MemorySecretStore(const MemorySecretStore&) = delete;
  MemorySecretStore& operator=(const MemorySecretStore&) = delete;

  bool put(std::string_view name, const uint8_t* data, size_t len) override;
  size_t get(std::string_view name, uint8_t* dst, size_t capacity) override;
  bool erase(std::string_view name) override;

  // Number of secrets held.
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<uint8_t>, std::less<>> secrets_;
};

}  // namespace olm
