/*
 * digest_file streams a file through WideHashStream into a 4096-bit block with its top two bits
 * cleared. sign_file signs that block with the private exponent opened by the password and writes
 * the signature file atomically; verify_file opens the stored signature with the own record and
 * compares the result with the digest. The password, x and m are overwritten on every path.
 * sign_file_in_turn serializes signings through a mutex supplied by the caller, polled with
 * try_lock.
 */
#include "identity/file_signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "crypto/bignum.h"
#include "crypto/key_record.h"
#include "crypto/random_pool.h"
#include "crypto/signature.h"
#include "crypto/wide_hash.h"
#include "identity/key_pair.h"
#include "identity/password_source.h"
#include "platform/atomic_file.h"

namespace olm {

namespace {

// digest4096 of the whole file, read in pieces; false when it cannot be opened or a read comes up
// short of the size the file had when opened.
bool digest_file(const std::filesystem::path& path, BigNum& m) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // The size announced to the stream is the size at open; if the file shrinks, read returns 0 and
  // the digest fails.
  const uint64_t size = uint64_t(st.st_size);
  WideHashStream stream(m.w, kBigNumWords, size);
  uint8_t buf[65536];
  uint64_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    const size_t want = size - done < sizeof buf ? size_t(size - done) : sizeof buf;
    const ssize_t n = ::read(fd, buf, want);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    ok = stream.update(buf, size_t(n));
    done += uint64_t(n);
  }
  ::close(fd);
  ok = stream.finish() && ok;
  // The mask matches kSignedTopWordMask, the same clearing that signing applies, so open_signature
  // can give back exactly this block.
  m.w[127] &= 0x3FFFFFFFu;
  return ok;
}

}  // namespace

std::filesystem::path signature_path(const std::filesystem::path& path) {
  std::filesystem::path sig = path;
  sig += ".sig";
  return sig;
}

bool sign_file(const std::filesystem::path& path, const KeyPair& own, PasswordSource& passwords) {
  uint8_t password[kPasswordBufferBytes];
  const size_t length = passwords.password_get(password);
  // A zero length means no password, and a length past the buffer is refused; the buffer is
  // scrubbed either way.
  if (length == 0 || length > kPasswordBufferBytes) {
    fast_random_bytes(password, sizeof password);
    return false;
  }
  BigNum m{};
  BigNum x{};
  // If digesting fails, the password is never used to open the key.
  bool ok = digest_file(path, m) && open_private(x, own.priv, password, length);
  fast_random_bytes(password, sizeof password);
  Signature signature{};
  if (ok) {
    ok = sign(signature, m, own.record, x);
  }
  // x and m are wiped whether or not signing succeeded.
  wipe(x);
  wipe(m);
  if (!ok) return false;
  uint8_t file[kSignatureBytes];
  signature_to_file(file, signature);
  return write_file_atomically(signature_path(path), file, sizeof file, 0600);
}

bool verify_file(const std::filesystem::path& path, const KeyRecord& own) {
  BigNum digest{};
  if (!digest_file(path, digest)) return false;
  std::optional<std::vector<uint8_t>> sig_bytes = read_file_bounded(signature_path(path), kSignatureBytes, false);
  // read_file_bounded reads at most 1056 bytes, and fewer is refused.
  if (!sig_bytes || sig_bytes->size() < kSignatureBytes) return false;
  Signature signature{};
  if (!signature_from_file(signature, sig_bytes->data(), kSignatureBytes)) return false;
  // Another user's signature is refused before any arithmetic.
  if (std::memcmp(signature.fingerprint, own.fingerprint, sizeof own.fingerprint) != 0) return false;
  // The record check runs after the cheaper fingerprint comparison.
  if (!check_record(own)) return false;
  BigNum m{};
  if (!open_signature(m, signature, own)) return false;
  return m == digest;
}

std::unique_lock<std::mutex> take_signing_lock(std::mutex& signing_lock, std::chrono::milliseconds retry) {
  // Polls instead of blocking: with retry = 500 ms and a holder that releases after 1.2 s, the
  // lock is taken at the try at about 1.5 s.
  std::unique_lock<std::mutex> lock(signing_lock, std::try_to_lock);
  while (!lock.owns_lock()) {
    std::this_thread::sleep_for(retry);
    lock.try_lock();
  }
  return lock;
}

bool sign_file_in_turn(const std::filesystem::path& path, const KeyPair& own, PasswordSource& passwords,
                       std::mutex& signing_lock, std::chrono::milliseconds retry) {
  // The lock is held until sign_file returns and is released when lock is destroyed.
  std::unique_lock<std::mutex> lock = take_signing_lock(signing_lock, retry);
  return sign_file(path, own, passwords);
}

}  // namespace olm
