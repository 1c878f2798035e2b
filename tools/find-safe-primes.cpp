// Finds safe primes p = 2q + 1 of a given size (4096 bits by default) with the top bit set and
// p mod 4 = 3, for the program's prime table.
//
//   find-safe-primes COUNT THREADS [BITS]     prints COUNT primes, one lower-case hex line each
//   find-safe-primes --check FILE [ROUNDS]    re-tests every line of FILE (p and (p-1)/2)
//
// Each thread draws a random odd q0 with the top bit set and looks at the window q0 + 2k,
// k < 2^23. A combined sieve removes every k for which q or 2q + 1 has a prime factor below 2^30;
// the survivors get a base-2 Fermat test of p (squarings and doublings only), and those that pass
// get 25 Miller-Rabin rounds with random bases on q and then on p. Progress goes to stderr.
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/mod_context.h"
#include "crypto/prime_table.h"

namespace {

using olm::BigNum;
using olm::Montgomery;
using Limb = Montgomery::Limb;
constexpr size_t kLimbs = Montgomery::kLimbs;

constexpr uint32_t kSieveLimit = 1u << 30;
constexpr size_t kWindow = size_t(1) << 23;
constexpr int kRounds = 25;

void random_bytes(void* dst, size_t len) {
  auto* p = static_cast<uint8_t*>(dst);
  while (len > 0) {
    const ssize_t got = getrandom(p, len, 0);
    if (got <= 0) continue;
    p += got;
    len -= size_t(got);
  }
}

bool equal_limbs(const Limb* a, const Limb* b) { return std::equal(a, a + kLimbs, b); }

size_t random_words(uint32_t* dst, size_t count) {
  random_bytes(dst, count * sizeof(uint32_t));
  return count;
}

bool miller_rabin(const BigNum& n, int rounds) { return olm::is_probable_prime(n, rounds, random_words); }

// 2^(p-1) mod p == 1, by squaring and doubling.
bool fermat_base2(const Montgomery& mont, const BigNum& p) {
  BigNum e = p;
  e.w[0] -= 1;
  const unsigned bits = olm::bit_length(e);
  Limb x[kLimbs];
  mont.dbl(x, mont.one());
  for (unsigned bit = bits - 1; bit-- > 0;) {
    mont.sqr(x, x);
    if (olm::test_bit(e, bit)) mont.dbl(x, x);
  }
  return equal_limbs(x, mont.one());
}

std::string to_hex(const BigNum& n, unsigned bits) {
  std::string out;
  char buf[9];
  for (size_t i = (bits + 31) / 32; i-- > 0;) {
    std::snprintf(buf, sizeof buf, "%08x", n.w[i]);
    out += buf;
  }
  const size_t digits = (bits + 3) / 4;
  return out.substr(out.size() - digits);
}

bool from_hex(BigNum& n, const std::string& text) {
  n = BigNum{};
  if (text.empty() || text.size() > 1024) return false;
  size_t bit = 0;
  for (size_t i = text.size(); i-- > 0; bit += 4) {
    const char c = text[i];
    uint32_t v;
    if (c >= '0' && c <= '9') v = uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f') v = uint32_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v = uint32_t(c - 'A' + 10);
    else return false;
    n.w[bit / 32] |= v << (bit % 32);
  }
  return true;
}

// Odd primes below 2^15: enough to sieve every segment below 2^30.
std::vector<uint32_t> base_primes() {
  const uint32_t limit = 1u << 15;
  std::vector<bool> composite(limit, false);
  std::vector<uint32_t> primes;
  for (uint32_t i = 3; i < limit; i += 2) {
    if (composite[i]) continue;
    primes.push_back(i);
    for (uint64_t j = uint64_t(i) * i; j < limit; j += 2 * i) composite[j] = true;
  }
  return primes;
}

struct Shared {
  unsigned bits = 4096;
  uint64_t wanted = 0;
  std::atomic<uint64_t> found{0};
  std::atomic<uint64_t> fermat_tests{0};
  std::mutex out_lock;
  std::vector<uint32_t> small_primes;
  std::chrono::steady_clock::time_point start;
};

// Marks every k < kWindow for which q0 + 2k or 2(q0 + 2k) + 1 is divisible by a prime below the
// sieve limit.
void sieve_window(const Shared& sh, const BigNum& q0, std::vector<uint8_t>& composite) {
  std::fill(composite.begin(), composite.end(), 0);
  constexpr uint32_t kSegment = 1u << 17;  // odd numbers per segment
  std::vector<uint8_t> seg(kSegment);
  std::vector<uint32_t> primes;
  primes.reserve(kSegment / 4);
  const size_t words = (sh.bits + 31) / 32;
  for (uint64_t lo = 3; lo < kSieveLimit; lo += 2 * uint64_t(kSegment)) {
    // seg[i] stands for lo + 2i.
    std::fill(seg.begin(), seg.end(), 0);
    const uint64_t hi = std::min<uint64_t>(lo + 2 * uint64_t(kSegment), kSieveLimit);
    for (uint32_t bp : sh.small_primes) {
      const uint64_t sq = uint64_t(bp) * bp;
      if (sq >= hi) break;
      uint64_t start = std::max(sq, (lo + bp - 1) / bp * bp);
      if ((start & 1) == 0) start += bp;
      for (uint64_t v = start; v < hi; v += 2 * uint64_t(bp)) seg[(v - lo) / 2] = 1;
    }
    primes.clear();
    for (uint64_t v = lo; v < hi; v += 2) {
      if (!seg[(v - lo) / 2]) primes.push_back(uint32_t(v));
    }
    for (uint32_t l : primes) {
      // q0 mod l, a word at a time, with a precomputed reciprocal instead of a division.
      const uint64_t inv = ~uint64_t(0) / l;
      uint64_t r = 0;
      for (size_t i = words; i-- > 0;) {
        const uint64_t x = (r << 32) | q0.w[i];
        const uint64_t qq = uint64_t((unsigned __int128)x * inv >> 64);
        r = x - qq * l;
        if (r >= l) r -= l;
        if (r >= l) r -= l;
      }
      const uint64_t inv2 = (uint64_t(l) + 1) / 2;
      const uint64_t inv4 = inv2 * inv2 % l;
      const uint64_t k1 = (l - r) % l * inv2 % l;                     // l | q0 + 2k
      const uint64_t k2 = (l - (2 * r + 1) % l) % l * inv4 % l;       // l | 2q0 + 1 + 4k
      for (uint64_t k = k1; k < kWindow; k += l) composite[k] = 1;
      for (uint64_t k = k2; k < kWindow; k += l) composite[k] = 1;
    }
  }
}

void report(Shared& sh) {
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sh.start).count();
  const uint64_t tests = sh.fermat_tests.load();
  std::fprintf(stderr, "[%.0f s] %llu Fermat tests (%.2f/s), %llu found\n", secs,
               (unsigned long long)tests, secs > 0 ? double(tests) / secs : 0.0,
               (unsigned long long)sh.found.load());
}

void worker(Shared& sh) {
  std::vector<uint8_t> composite(kWindow);
  const unsigned qbits = sh.bits - 1;
  while (sh.found.load() < sh.wanted) {
    BigNum q0{};
    random_bytes(q0.w, (qbits + 31) / 32 * 4);
    if (qbits % 32 != 0) q0.w[qbits / 32] &= (uint32_t(1) << (qbits % 32)) - 1;
    q0.w[(qbits - 1) / 32] |= uint32_t(1) << ((qbits - 1) % 32);
    q0.w[0] |= 1;
    sieve_window(sh, q0, composite);
    uint64_t since_report = 0;
    for (size_t k = 0; k < kWindow && sh.found.load() < sh.wanted; ++k) {
      if (composite[k]) continue;
      BigNum q = q0, step{};
      const uint64_t twice_k = 2 * uint64_t(k);
      step.w[0] = uint32_t(twice_k);
      step.w[1] = uint32_t(twice_k >> 32);
      olm::add(q, q, step);
      BigNum p{};
      olm::add(p, q, q);
      olm::add(p, p, BigNum::from_word(1));
      if (olm::bit_length(p) != sh.bits) break;  // ran past the top of the range
      Montgomery mont;
      mont.init(p);
      sh.fermat_tests.fetch_add(1);
      if (++since_report % 2000 == 0) report(sh);
      if (!fermat_base2(mont, p)) continue;
      if (!miller_rabin(q, kRounds) || !miller_rabin(p, kRounds)) continue;
      std::lock_guard<std::mutex> lock(sh.out_lock);
      if (sh.found.load() >= sh.wanted) break;
      sh.found.fetch_add(1);
      std::printf("%s\n", to_hex(p, sh.bits).c_str());
      std::fflush(stdout);
      report(sh);
    }
  }
}

int check_file(const char* path, int rounds) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return 2;
  }
  std::string line;
  int line_no = 0, bad = 0;
  while (std::getline(in, line)) {
    ++line_no;
    BigNum p{};
    if (!from_hex(p, line) || (p.w[0] & 3) != 3) {
      std::printf("%d: malformed or p mod 4 != 3\n", line_no);
      ++bad;
      continue;
    }
    BigNum q = p;
    olm::shift_right_one(q);
    const bool ok = miller_rabin(q, rounds) && miller_rabin(p, rounds);
    std::printf("%d: %s (%u bits)\n", line_no, ok ? "safe prime" : "NOT a safe prime", olm::bit_length(p));
    std::fflush(stdout);
    if (!ok) ++bad;
  }
  return bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--check") == 0) {
    const int rounds = argc >= 4 ? std::atoi(argv[3]) : kRounds;
    return check_file(argv[2], std::clamp(rounds, 1, 1000));
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s COUNT THREADS [BITS]\n       %s --check FILE [ROUNDS]\n", argv[0], argv[0]);
    return 2;
  }
  Shared sh;
  sh.wanted = std::strtoull(argv[1], nullptr, 10);
  const long threads = std::strtol(argv[2], nullptr, 10);
  const long bits = argc >= 4 ? std::strtol(argv[3], nullptr, 10) : 4096;
  if (sh.wanted == 0 || threads < 1 || threads > 64 || bits < 128 || bits > 4096) {
    std::fprintf(stderr, "COUNT >= 1, THREADS 1..64, BITS 128..4096\n");
    return 2;
  }
  sh.bits = unsigned(bits);
  sh.small_primes = base_primes();
  sh.start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (long i = 0; i < threads; ++i) pool.emplace_back(worker, std::ref(sh));
  for (auto& t : pool) t.join();
  report(sh);
  return 0;
}
