// Inline forms of the word hash and XXTEA for the hot loops of the pool, the wide hash and the
// datagram cipher. The out-of-line functions in random_pool.h give the same results.
#pragma once

#include <cstddef>
#include <cstdint>

namespace olm::tea {

inline uint32_t h(uint32_t x) {
  uint32_t y = (x ^ 0x4CE34A76u) * 31u;
  y ^= y >> 9;
  return (y >> 13) | (y << 19);
}

inline void xxtea(uint32_t* w, size_t n, const uint32_t key[4], unsigned rounds) {
  if (w == nullptr || n < 2) return;
  uint32_t sum = 0;
  uint32_t z = w[n - 1];
  while (rounds-- > 0) {
    sum += 0x9E3779B9u;
    const uint32_t e = (sum >> 2) & 3;
    for (size_t p = 0; p < n; ++p) {
      const uint32_t y = w[p + 1 == n ? 0 : p + 1];
      z = w[p] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
    }
  }
}

}  // namespace olm::tea
