// The user's own key: the protected private part, the public key record and whether a key file
// has been loaded into it.
#pragma once

#include "crypto/key_record.h"
#include "identity/key_protection.h"

namespace olm {

struct KeyPair {
  ProtectedPrivate priv;
  KeyRecord record{};
  bool loaded = false;
};

}  // namespace olm
