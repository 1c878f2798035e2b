// Real key pairs for the node tests, made once per test program.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/key_record.h"
#include "crypto/prime_table.h"
#include "identity/key_pair.h"
#include "identity/key_protection.h"
#include "net/node_credentials.h"
#include "base/node_id.h"

namespace olm::test {

// The length used with this password is sizeof minus 1, which leaves out the terminating null.
inline const char kTestPassword[] = "correct horse";

// Each UTF-16 code unit is written low byte first.
inline std::vector<uint8_t> utf16le(const std::u16string& s) {
  std::vector<uint8_t> out;
  for (char16_t c : s) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  return out;
}

// The key pair of a user of this name (one per name and test program), protected by kTestPassword.
inline const KeyPair& key_pair_for(const std::u16string& name) {
  // A std::map does not move its elements, so each returned reference stays valid for the rest of
  // the program. The mutex makes tests on several threads generate each name once.
  static std::mutex m;
  static std::map<std::u16string, KeyPair> made;
  std::lock_guard g(m);
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  KeyPair& kp = made[name];
  const auto info = utf16le(name);
  BigNum x;
  // The prime table entry is picked from the map size after insertion, so it cycles through the
  // table as names are added. The name in UTF-16LE is the extra input.
  generate_key(kp.record, x, prime_table_entry(made.size() % prime_table_count()), info.data(), info.size());
  protect_private(kp.priv, x, reinterpret_cast<const uint8_t*>(kTestPassword), sizeof kTestPassword - 1);
  wipe(x);
  kp.loaded = true;
  return kp;
}

inline NodeId id_of(const KeyPair& kp) {
  NodeId id;
  for (int i = 0; i < 8; ++i) id.w[i] = kp.record.fingerprint[i];
  return id;
}

class KeyCredentials : public NodeCredentials {
 public:
  explicit KeyCredentials(const KeyPair& kp) : kp_(&kp) {}
  bool key_pair(KeyPair& out) override {
    out = *kp_;
    return out.loaded;
  }
  size_t password(uint8_t* out, size_t capacity) override {
    // The password is cut to capacity and has no terminator; the return value is the byte count.
    const size_t n = std::min(capacity, sizeof kTestPassword - 1);
    std::memcpy(out, kTestPassword, n);
    return n;
  }

 private:
  const KeyPair* kp_;
};

}  // namespace olm::test
