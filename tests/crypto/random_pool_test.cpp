/*
 * Tests the block functions (word_hash, XTEA-66, XXTEA, hash64) and the 256-word pool with its
 * mix, reseed and word output. It also covers the 64-bit FastRandom generator, the seed file and
 * concurrent use. The pool and FastRandom state are process-wide, so the fixture installs a
 * FakeEntropy and a fixed pool and state before each test and removes the source after. restart
 * puts all three back to one starting point. Most tests run the same steps twice, once by hand and
 * once through the function, and compare the resulting pools and states.
 */
#include "crypto/random_pool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "base/byte_order.h"

namespace olm {
namespace {

using Pool = std::array<uint32_t, 256>;

// A repeatable stand-in for getrandom and the clock.
class FakeEntropy final : public EntropySource {
 public:
  void fill(uint8_t* dst, size_t len) override {
    // Byte i of the stream is 7 * counter + 3 truncated to 8 bits, e.g. 3, 10, 17. next_ carries
    // over between calls, so resetting it replays the same bytes.
    for (size_t i = 0; i < len; ++i) dst[i] = uint8_t(next_++ * 7 + 3);
  }
  // A fixed clock makes reseeds repeatable.
  int64_t now_seconds() override { return now; }
  uint32_t next_ = 0;
  int64_t now = 1700000000;
};

Pool read_pool() {
  Pool p;
  pool_read_words(p.data());
  return p;
}

Pool pattern_pool(uint32_t seed) {
  Pool p;
  // Each word is the next state of a linear congruential step; seed 1 gives 1015568748 first.
  for (auto& w : p) w = seed = seed * 1664525u + 1013904223u;
  return p;
}

class RandomPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_entropy_source(&fake_);
    pool_write_words(pattern_pool(1).data());
    set_fast_random_state(0x0123456789ABCDEFull);
  }
  void TearDown() override { set_entropy_source(nullptr); }
  // Puts pool, FastRandom and the fake source back to the same starting point.
  void restart(const Pool& p, uint64_t fast, uint32_t entropy_counter) {
    pool_write_words(p.data());
    set_fast_random_state(fast);
    // Resetting the counter makes a later reseed draw the same bytes as before.
    fake_.next_ = entropy_counter;
  }
  FakeEntropy fake_;
};

TEST(TeaFunctions, WordHashKnownValues) {
  EXPECT_EQ(word_hash(0x4CE34A76u), 0u);
  EXPECT_EQ(word_hash(0x4CE34A77u), 31u << 19);                 // y = 31, no bits above 8
  EXPECT_EQ(word_hash(0x4CE34A76u ^ 0x00100000u), 0xC0000F87u);  // y = 0x01F0F800 after y ^= y >> 9
}

TEST(TeaFunctions, Xtea66DecryptInvertsEncrypt) {
  uint32_t seed = 99;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < 50; ++i) {
    const uint32_t key[4] = {next(), next(), next(), next()};
    const uint32_t plain[2] = {next(), next()};
    uint32_t b[2] = {plain[0], plain[1]};
    xtea66_encrypt(b, key);
    // Encryption must move the block, and decryption must restore it exactly.
    EXPECT_FALSE(b[0] == plain[0] && b[1] == plain[1]);
    xtea66_decrypt(b, key);
    EXPECT_EQ(b[0], plain[0]);
    EXPECT_EQ(b[1], plain[1]);
  }
}

TEST(TeaFunctions, Hash64Blocks) {
  uint32_t chain[2] = {0x11111111u, 0x22222222u};
  // Zero length processes no block and leaves the chain as it was.
  hash64(chain, "abc", 0);
  EXPECT_EQ(chain[0], 0x11111111u);
  EXPECT_EQ(chain[1], 0x22222222u);

  // One block: the chain becomes m ^ XTEA-66(m) under (chain, first tweak pair).
  const uint8_t one[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  hash64(chain, one, 8);
  // The test builds the first tweak pair from one constant: u2 is u1 * 31 xored with that same
  // constant. The key is the chain words followed by that pair.
  const uint32_t u1 = 0x0E829FF6u, u2 = (u1 * 31u) ^ 0x0E829FF6u;
  const uint32_t key[4] = {0x11111111u, 0x22222222u, u1, u2};
  // Message words are read little-endian.
  uint32_t m[2] = {load_le32(one), load_le32(one + 4)};
  xtea66_encrypt(m, key);
  EXPECT_EQ(chain[0], load_le32(one) ^ m[0]);
  EXPECT_EQ(chain[1], load_le32(one + 4) ^ m[1]);

  // Nine bytes are two blocks, the second zero-padded; the tweak runs on across blocks.
  const uint8_t nine[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  uint32_t a[2] = {5, 6}, b[2] = {5, 6}, c[2] = {5, 6}, d[2] = {5, 6};
  // a and b agree because nine is zero-filled past byte 9. c hashes only the first block and so
  // differs.
  hash64(a, nine, 9);
  hash64(b, nine, 16);
  hash64(c, nine, 8);
  hash64(d, nine, 8);
  hash64(d, nine + 8, 8);  // restarts the tweak, so differs from one 16-byte call
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);
  EXPECT_NE(a[0], c[0]);
  EXPECT_NE(a[0], d[0]);
}

// Values agreed between this code and a separate implementation written from the same
// description of the pool and the block functions.
TEST_F(RandomPoolTest, CrossCheckedValues) {
  uint32_t b[2] = {0x01234567u, 0x89ABCDEFu};
  const uint32_t k[4] = {1, 2, 3, 4};
  xtea66_encrypt(b, k);
  EXPECT_EQ(b[0], 0xC04ABA10u);
  EXPECT_EQ(b[1], 0xDAD1A535u);

  uint32_t x[5] = {1, 2, 3, 4, 5};
  const uint32_t k2[4] = {5, 6, 7, 8};
  xxtea_encrypt(x, 5, k2, 7);
  EXPECT_EQ(std::to_array(x), (std::array<uint32_t, 5>{0xE0E2D528, 0x5AB1FCC8, 0x4FFA671A, 0xD4D8D1D3, 0x5F480DDD}));

  uint32_t chain[2] = {0xAAAAAAAAu, 0x55555555u};
  hash64(chain, "hello world", 11);
  EXPECT_EQ(chain[0], 0xF75122FAu);
  EXPECT_EQ(chain[1], 0x6E451366u);

  Pool p;
  for (uint32_t i = 0; i < 256; ++i) p[i] = i * 0x01000193u + 7;
  restart(p, 5, 0);
  pool_mix("abc", 3);
  p = read_pool();
  EXPECT_EQ(p[0], 0x7EA91C0Cu);
  EXPECT_EQ(p[255], 0x60378E97u);
  // A mix also advances FastRandom, so its state is pinned too.
  EXPECT_EQ(fast_random_state(), 0x71E9F8179DAECB05ull);
  uint8_t d[200];
  for (int i = 0; i < 200; ++i) d[i] = uint8_t(i);
  pool_mix(d, sizeof d);
  p = read_pool();
  EXPECT_EQ(p[0], 0xEEC98572u);
  EXPECT_EQ(p[255], 0x3A9C68CFu);
  // Each word drawn also rewrites pool words, as the reads below show for words 0, 2, 253 and 255.
  EXPECT_EQ(pool_random_word(), 0x822850ECu);
  EXPECT_EQ(pool_random_word(), 0x47FC49EAu);
  EXPECT_EQ(pool_random_word(), 0x2BC0671Du);
  p = read_pool();
  EXPECT_EQ(p[0], 0x79A4ABE3u);
  EXPECT_EQ(p[2], 0x4DF7A960u);
  EXPECT_EQ(p[253], 0x3A5B2873u);
  EXPECT_EQ(p[255], 0x740EE0C0u);
}

TEST_F(RandomPoolTest, FastRandomSequence) {
  set_fast_random_state(0);
  uint32_t w[3];
  // The return value is the count written.
  EXPECT_EQ(fast_random_words(w, 3), 3u);
  EXPECT_EQ(w[0], 0xA3388BC7u);
  EXPECT_EQ(w[1], 0xDF63E8C5u);
  EXPECT_EQ(w[2], 0x64C7BFC1u);
  set_fast_random_state(0);
  uint8_t b[3];
  EXPECT_EQ(fast_random_bytes(b, 3), 3u);
  // Each byte is the low byte of one FastRandom word, giving 0xC7, 0xC5 and 0xC1 from the three
  // words above.
  EXPECT_EQ(b[0], 0xC7);
  EXPECT_EQ(b[1], 0xC5);
  EXPECT_EQ(b[2], 0xC1);
}

// Short data is passed over again until four groups are mixed; a counter t runs on across the
// passes. So mixing data that needs k passes equals one pass over the data repeated k times with
// each pass padded to whole words.
TEST_F(RandomPoolTest, ShortDataIsPassedOverUntilFourGroups) {
  struct Case {
    size_t len;
    int passes;
  };
  // 1 to 4 bytes take four passes, 5 to 12 take two, and 13 or more take one. For example, 9 bytes
  // pad to 12 and equal one mix of 24 bytes.
  const Case cases[] = {{1, 4}, {3, 4}, {4, 4}, {5, 2}, {8, 2}, {9, 2}, {12, 2}, {13, 1}, {17, 1}};
  const uint8_t data[17] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98,
                            0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F, 0x11};
  const Pool start = read_pool();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    restart(start, 42, 0);
    pool_mix(data, c.len);
    const Pool mixed = read_pool();
    const uint64_t fast_after = fast_random_state();

    const size_t padded = (c.len + 3) / 4 * 4;
    std::vector<uint8_t> repeated(padded * size_t(c.passes), 0);
    // The vector starts zeroed, so each copy is followed by its pad bytes.
    for (int p = 0; p < c.passes; ++p) std::memcpy(repeated.data() + size_t(p) * padded, data, c.len);
    restart(start, 42, 0);
    pool_mix(repeated.data(), repeated.size());
    EXPECT_EQ(read_pool(), mixed);
    // FastRandom advances the same amount either way.
    EXPECT_EQ(fast_random_state(), fast_after);
    EXPECT_NE(mixed, start);
  }
}

TEST_F(RandomPoolTest, MixAdvancesFastRandomBy256Words) {
  set_fast_random_state(7);
  // One mix, whatever the data, advances FastRandom exactly as drawing 256 words does.
  pool_mix("x", 1);
  const uint64_t after = fast_random_state();
  set_fast_random_state(7);
  uint32_t scratch[256];
  fast_random_words(scratch, 256);
  EXPECT_EQ(fast_random_state(), after);
}

TEST_F(RandomPoolTest, MixOfNothingReseeds) {
  const Pool start = read_pool();
  const uint64_t fast = fast_random_state();

  // The reseed by its steps: 1024 bytes from the source, 256 FastRandom words drawn and
  // discarded, the bytes mixed in, then the time as 8 little-endian bytes.
  restart(start, fast, 0);
  uint8_t os_bytes[1024];
  // The counter is back at 0, so these are the bytes pool_reseed will request.
  fake_.fill(os_bytes, sizeof os_bytes);
  uint32_t scratch[256];
  fast_random_words(scratch, 256);
  pool_mix(os_bytes, sizeof os_bytes);
  uint8_t t[8];
  store_le64(t, uint64_t(fake_.now));
  pool_mix(t, 8);
  const Pool expected = read_pool();
  const uint64_t expected_fast = fast_random_state();
  // A reseed must change the pool.
  EXPECT_NE(expected, start);

  restart(start, fast, 0);
  pool_reseed();
  EXPECT_EQ(read_pool(), expected);
  EXPECT_EQ(fast_random_state(), expected_fast);

  restart(start, fast, 0);
  // An empty mix reseeds whether or not the pointer is null.
  pool_mix(nullptr, 0);
  EXPECT_EQ(read_pool(), expected);

  restart(start, fast, 0);
  pool_mix("abc", 0);
  EXPECT_EQ(read_pool(), expected);
  EXPECT_EQ(fast_random_state(), expected_fast);
}

TEST_F(RandomPoolTest, RandomWordStepsPoolStateAndIsDeterministic) {
  Pool start{};
  restart(start, 0, 0);
  const uint32_t first = pool_random_word();
  const Pool after = read_pool();
  EXPECT_EQ(after[0], 0xD2D0E1DBu);  // (0 * 33 + constant), low word
  EXPECT_EQ(after[1], 0x71E86A1Cu);
  const uint32_t second = pool_random_word();
  // The second word differs because the first draw changed the pool.
  EXPECT_NE(first, second);

  restart(start, 12345, 0);  // FastRandom plays no part
  EXPECT_EQ(pool_random_word(), first);
  EXPECT_EQ(pool_random_word(), second);
}

class SeedFileTest : public RandomPoolTest {
 protected:
  void SetUp() override {
    RandomPoolTest::SetUp();
    // The process id keeps the directory apart from other runs, and it is wiped first in case an
    // old one remains.
    dir_ = std::filesystem::temp_directory_path() / ("olm_seed_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = dir_ / "seed.bin";
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    RandomPoolTest::TearDown();
  }
  std::vector<uint8_t> read_file() const {
    std::ifstream f(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  void write_file(const std::vector<uint8_t>& bytes) const {
    std::ofstream f(path_, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Replays the steps of pool_load_and_save_seed from the same start; returns the FastRandom state.
  uint64_t replay(const Pool& start, uint64_t fast, const std::vector<uint8_t>* seed) {
    restart(start, fast, 0);
    if (seed != nullptr) {
      // A seed file is mixed as exactly 1024 bytes: a short file is zero-padded, an empty one
      // mixes 1024 zeros, and a longer one is cut at 1024.
      std::vector<uint8_t> buf(1024, 0);
      std::copy_n(seed->begin(), std::min<size_t>(seed->size(), 1024), buf.begin());
      pool_mix(buf.data(), buf.size());
    }
    // The reseed follows the seed mix whether or not a seed was read.
    pool_reseed();
    uint64_t state = fast_random_state();
    // The FastRandom state is split low word first, hashed with the time, and set back as the new
    // state.
    uint32_t chain[2] = {uint32_t(state), uint32_t(state >> 32)};
    uint8_t t[8];
    store_le64(t, uint64_t(fake_.now));
    hash64(chain, t, 8);
    set_fast_random_state(uint64_t(chain[0]) | (uint64_t(chain[1]) << 32));
    uint8_t b[256];
    uint32_t w[256];
    // 256 bytes and 256 words are then drawn and dropped, one FastRandom word each.
    fast_random_bytes(b, 256);
    fast_random_words(w, 256);
    return fast_random_state();
  }
  std::filesystem::path dir_, path_;
};

TEST_F(SeedFileTest, FirstRunWritesThePoolAfterReseed) {
  const Pool start = read_pool();
  const uint64_t fast = fast_random_state();
  const uint64_t expected_fast = replay(start, fast, nullptr);
  const Pool expected = read_pool();

  restart(start, fast, 0);
  pool_load_and_save_seed(&path_);
  EXPECT_EQ(read_pool(), expected);
  EXPECT_EQ(fast_random_state(), expected_fast);

  const std::vector<uint8_t> file = read_file();
  // The file holds the 256 pool words after the reseed, little-endian in 1024 bytes, and only the
  // owner may read or write it.
  ASSERT_EQ(file.size(), 1024u);
  for (size_t i = 0; i < 256; ++i) ASSERT_EQ(load_le32(file.data() + 4 * i), expected[i]) << i;
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(SeedFileTest, ExistingFullOrShortSeedIsMixedFirst) {
  for (size_t len : {size_t(1024), size_t(10), size_t(0), size_t(3000)}) {
    SCOPED_TRACE(len);
    std::vector<uint8_t> seed(len);
    for (size_t i = 0; i < len; ++i) seed[i] = uint8_t(i * 13 + len);
    write_file(seed);
    const Pool start = pattern_pool(uint32_t(len));
    const uint64_t expected_fast = replay(start, 99, &seed);
    const Pool expected = read_pool();

    restart(start, 99, 0);
    // The first call stores the path; the later ones use the stored path.
    pool_load_and_save_seed(len == 1024 ? &path_ : nullptr);
    EXPECT_EQ(read_pool(), expected);
    EXPECT_EQ(fast_random_state(), expected_fast);
    // Whatever the old length, the file is rewritten at 1024 bytes.
    EXPECT_EQ(read_file().size(), 1024u);
  }
}

TEST_F(SeedFileTest, UnwritableOrOddPathsAreSkipped) {
  const Pool start = read_pool();
  const uint64_t expected_fast = replay(start, 5, nullptr);
  const Pool expected = read_pool();

  const std::filesystem::path missing_dir = dir_ / "no" / "such" / "seed.bin";
  restart(start, 5, 0);
  // A missing parent directory is not created, and start-up still does the full reseed and draws.
  pool_load_and_save_seed(&missing_dir);
  EXPECT_EQ(read_pool(), expected);
  EXPECT_EQ(fast_random_state(), expected_fast);
  EXPECT_FALSE(std::filesystem::exists(missing_dir));

  // A folder in place of the file neither opens as a seed nor gets replaced.
  const std::filesystem::path folder = dir_ / "folder";
  std::filesystem::create_directories(folder);
  restart(start, 5, 0);
  pool_load_and_save_seed(&folder);
  EXPECT_EQ(read_pool(), expected);
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  // A FIFO must not hang the start-up.
  const std::filesystem::path fifo = dir_ / "fifo";
  // Opening a FIFO for reading could block until a writer appears. The call must return with the
  // same pool as when no seed exists.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  restart(start, 5, 0);
  pool_load_and_save_seed(&fifo);
  EXPECT_EQ(read_pool(), expected);
}

TEST_F(RandomPoolTest, ConcurrentCallersLoseNoSteps) {
  constexpr int kThreads = 4, kRounds = 200;
  set_fast_random_state(1);
  std::atomic<uint32_t> sink{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Threads start at different offsets t, so the three kinds of round interleave.
    threads.emplace_back([t, &sink] {
      uint32_t words[17];
      uint8_t bytes[5];
      for (int i = 0; i < kRounds; ++i) {
        switch ((i + t) % 3) {
          case 0: pool_mix(words, sizeof words); break;
          // sink is atomic because several threads add to it at once.
          case 1: sink += pool_random_word(); break;
          default: fast_random_words(words, 17); fast_random_bytes(bytes, 5); break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each mix draws 256 FastRandom words; the third kind of round draws 22.
  uint64_t steps = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kRounds; ++i) steps += (i + t) % 3 == 0 ? 256 : (i + t) % 3 == 2 ? 22 : 0;
  const uint64_t got = fast_random_state();
  set_fast_random_state(1);
  std::vector<uint32_t> scratch(steps);
  // Drawing that many words from state 1 must land on the same state, which holds only if every
  // draw advanced the shared state once.
  fast_random_words(scratch.data(), steps);
  EXPECT_EQ(fast_random_state(), got);
}

}  // namespace
}  // namespace olm
