#include "crypto/session_keys.h"

#include "crypto/random_pool.h"

namespace olm {

SessionKeys::SessionKeys() : fingerprint{} { reset(); }

SessionKeys::~SessionKeys() {
  established = 0;
  fast_random_words(fingerprint, 8);
  // The ciphers wipe themselves as members; the fingerprint store must survive as well.
  __asm__ volatile("" : : "r"(this) : "memory");
}

void SessionKeys::reset() {
  established = 0;
  fast_random_words(fingerprint, 8);
  send.reset();
  receive.reset();
}

void SessionKeys::clear() {
  reset();
  send.wipe_keys();
  receive.wipe_keys();
}

}  // namespace olm
