// The secret store over the desktop keyring (QtKeychain: the Secret Service, KWallet). Each call
// runs one keyring job and waits for it in a local event loop, at most `timeout`. GUI thread only
// (the settings are loaded and saved there).
#pragma once

#include <chrono>
#include <string>

#include "store/secret_store.h"

namespace olm {

class KeychainSecretStore final : public SecretStore {
 public:
  explicit KeychainSecretStore(std::string service = "olm-telephone",
                               std::chrono::milliseconds timeout = std::chrono::seconds(5));

  bool put(std::string_view name, const uint8_t* data, size_t len) override;
  size_t get(std::string_view name, uint8_t* dst, size_t capacity) override;
  bool erase(std::string_view name) override;

  // Whether a keyring answers at all (a read of a missing entry counts as an answer); asked once.
  bool answers();

 private:
  std::string service_;
  std::chrono::milliseconds timeout_;
  int answers_ = -1;  // -1 not asked yet
};

}  // namespace olm
