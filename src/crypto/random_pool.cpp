// The process-wide RandomPool and FastRandom generators, and the seed file.
//
// Locks: seed_mutex (pool_load_and_save_seed and the stored path), then pool_mutex (the 256 pool
// words), then fast_mutex (the FastRandom state). A lock is only ever taken after the ones before it
// in this order, so nothing here can deadlock. Internal *_locked functions expect pool_mutex held;
// pool_mix and pool_reseed call each other only through them.
#include "crypto/random_pool.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "crypto/tea_inline.h"
#include "platform/atomic_file.h"
#include "base/byte_order.h"

namespace olm {

namespace {

constexpr uint64_t kStepMul = 33;
constexpr uint64_t kStepAdd = 0x71E86A1CD2D0E1DBull;
constexpr size_t kPoolWords = 256;
constexpr size_t kPoolBytes = 4 * kPoolWords;
constexpr size_t kMaxSeedPathBytes = 4095;

// Keeps the compiler from dropping the overwrite of a buffer that is not read again.
inline void keep_stores(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

class SystemEntropy final : public EntropySource {
 public:
  void fill(uint8_t* dst, size_t len) override {
    size_t done = 0;
    while (done < len) {
      const ssize_t r = getrandom(dst + done, len - done, 0);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;  // not reported: the buffer is mixed in whatever it holds
      }
      done += size_t(r);
    }
  }
  int64_t now_seconds() override { return int64_t(std::time(nullptr)); }
};

SystemEntropy system_entropy;
std::atomic<EntropySource*> entropy{&system_entropy};

std::mutex seed_mutex;
std::filesystem::path seed_path = "seed.bin";  // guarded by seed_mutex

std::mutex pool_mutex;
uint32_t pool[kPoolWords];  // guarded by pool_mutex

std::mutex fast_mutex;
uint64_t fast_state = 0;  // guarded by fast_mutex

void fast_words_unlocked(uint32_t* dst, size_t count) {
  uint64_t s = fast_state;
  for (size_t i = 0; i < count; ++i) {
    s = s * kStepMul + kStepAdd;
    dst[i] = uint32_t(s) ^ uint32_t(s >> 32);
  }
  fast_state = s;
}

// Moves W down by one word, each word XORed with the running sum; returns the sum.
// The word hashes do not depend on the sum, so they are computed first in a loop the compiler
// can vectorise; the running sum is then a plain prefix sum over them.
inline uint32_t shift_mix(uint32_t* w, uint32_t a) {
  uint32_t hashes[kPoolWords];
  for (size_t i = 0; i < kPoolWords; ++i) hashes[i] = tea::h(w[i]);
  const uint32_t b = w[0];
  uint32_t s = a + hashes[0];
  for (size_t i = 1; i < kPoolWords; ++i) {
    w[i - 1] = s ^ w[i];
    s += hashes[i];
  }
  w[kPoolWords - 1] = b ^ a;
  return s;
}

void reseed_locked();

void mix_locked(const uint8_t* data, size_t len) {
  if (data == nullptr || len == 0) {
    reseed_locked();
    return;
  }
  uint32_t c[kPoolWords];
  std::memcpy(c, pool, sizeof c);
  uint32_t k[4] = {0, 0, 0, 0};
  uint32_t t = 0;
  do {
    size_t off = 0;
    for (; off + 4 <= len; off += 4, ++t) k[t & 3] ^= shift_mix(c, load_le32(data + off) + t);
    if (off < len) {
      uint32_t w = 0;
      for (size_t i = 0; off + i < len; ++i) w |= uint32_t(data[off + i]) << (8 * i);
      k[t & 3] ^= shift_mix(c, w + t);
      ++t;
    }
  } while (t < 4);
  tea::xxtea(c, kPoolWords, k, 8);
  for (size_t i = 0; i < kPoolWords; ++i) pool[i] ^= c[i];
  std::memset(c, 0, sizeof c);
  keep_stores(c);
  {
    std::lock_guard<std::mutex> lock(fast_mutex);
    fast_words_unlocked(c, kPoolWords);
  }
  std::memcpy(k, c, sizeof k);  // the key goes too, with output already drawn
  keep_stores(c);
  keep_stores(k);
}

void reseed_locked() {
  EntropySource* src = entropy.load(std::memory_order_acquire);
  uint8_t os_bytes[kPoolBytes] = {};
  src->fill(os_bytes, sizeof os_bytes);
  uint32_t scratch[kPoolWords];
  {
    std::lock_guard<std::mutex> lock(fast_mutex);
    fast_words_unlocked(scratch, kPoolWords);
  }
  mix_locked(os_bytes, sizeof os_bytes);
  uint8_t time_bytes[8];
  store_le64(time_bytes, uint64_t(src->now_seconds()));
  mix_locked(time_bytes, sizeof time_bytes);
  // The operating system's bytes are overwritten with the FastRandom words drawn above.
  store_le32_words(os_bytes, scratch, kPoolWords);
  keep_stores(os_bytes);
}

// Reads up to 1024 bytes of a regular file; false when it does not open.
bool read_seed_file(const std::filesystem::path& path, uint8_t* buf) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  size_t done = 0;
  while (done < kPoolBytes) {
    const ssize_t r = ::read(fd, buf + done, kPoolBytes - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += size_t(r);
  }
  ::close(fd);
  return true;
}

}  // namespace

size_t fast_random_words(uint32_t* dst, size_t count) {
  if (dst == nullptr) return 0;
  std::lock_guard<std::mutex> lock(fast_mutex);
  fast_words_unlocked(dst, count);
  return count;
}

size_t fast_random_bytes(uint8_t* dst, size_t count) {
  if (dst == nullptr) return 0;
  std::lock_guard<std::mutex> lock(fast_mutex);
  uint64_t s = fast_state;
  for (size_t i = 0; i < count; ++i) {
    s = s * kStepMul + kStepAdd;
    dst[i] = uint8_t(uint32_t(s) ^ uint32_t(s >> 32));
  }
  fast_state = s;
  return count;
}

uint32_t pool_random_word() {
  std::lock_guard<std::mutex> lock(pool_mutex);
  uint64_t st = uint64_t(pool[0]) | (uint64_t(pool[1]) << 32);
  st = st * kStepMul + kStepAdd;
  pool[0] = uint32_t(st);
  pool[1] = uint32_t(st >> 32);
  const uint32_t x = pool[0] ^ pool[1];
  const uint32_t old2 = pool[2];
  uint32_t block[2];
  block[0] = x ^ old2;
  uint32_t s = x + tea::h(old2);
  for (size_t j = 3; j < kPoolWords; ++j) {
    const uint32_t d = pool[j];
    pool[j - 1] = d ^ s;
    s += tea::h(d);
  }
  block[1] = s;
  const uint32_t key[4] = {pool[172], pool[88], block[0], block[1]};
  xtea66_encrypt(block, key);
  pool[kPoolWords - 1] = block[0];
  return block[1];
}

void pool_mix(const void* data, size_t len) {
  std::lock_guard<std::mutex> lock(pool_mutex);
  mix_locked(static_cast<const uint8_t*>(data), len);
}

void pool_reseed() {
  std::lock_guard<std::mutex> lock(pool_mutex);
  reseed_locked();
}

void pool_load_and_save_seed(const std::filesystem::path* path) {
  std::lock_guard<std::mutex> seed_lock(seed_mutex);
  if (path != nullptr && !path->empty() && path->native().size() <= kMaxSeedPathBytes) seed_path = *path;

  uint8_t buf[kPoolBytes] = {};  // a short seed file leaves the rest zero
  const bool have_seed = read_seed_file(seed_path, buf);
  {
    std::lock_guard<std::mutex> lock(pool_mutex);
    if (have_seed) mix_locked(buf, sizeof buf);
    reseed_locked();
    store_le32_words(buf, pool, kPoolWords);  // what goes to the file; wiped below
  }
  write_file_atomically(seed_path, buf, sizeof buf, 0600);  // a failure is skipped silently

  uint8_t time_bytes[8];
  store_le64(time_bytes, uint64_t(entropy.load(std::memory_order_acquire)->now_seconds()));
  {
    std::lock_guard<std::mutex> lock(fast_mutex);
    uint32_t chain[2] = {uint32_t(fast_state), uint32_t(fast_state >> 32)};
    hash64(chain, time_bytes, sizeof time_bytes);
    fast_state = uint64_t(chain[0]) | (uint64_t(chain[1]) << 32);
  }

  fast_random_bytes(buf, 256);
  uint32_t words[kPoolWords];
  fast_random_words(words, kPoolWords);
  store_le32_words(buf, words, kPoolWords);
  keep_stores(buf);
}

void set_entropy_source(EntropySource* source) {
  entropy.store(source != nullptr ? source : &system_entropy, std::memory_order_release);
}

void pool_read_words(uint32_t out[256]) {
  std::lock_guard<std::mutex> lock(pool_mutex);
  std::memcpy(out, pool, sizeof pool);
}

void pool_write_words(const uint32_t in[256]) {
  std::lock_guard<std::mutex> lock(pool_mutex);
  std::memcpy(pool, in, sizeof pool);
}

uint64_t fast_random_state() {
  std::lock_guard<std::mutex> lock(fast_mutex);
  return fast_state;
}

void set_fast_random_state(uint64_t state) {
  std::lock_guard<std::mutex> lock(fast_mutex);
  fast_state = state;
}

}  // namespace olm
