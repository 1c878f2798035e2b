/*
 * Handles the files behind transfers. A sent file is opened and read at offsets with pread. A
 * received file is written with pwrite into a hidden temporary file in the target's folder, then
 * flushed and renamed to the target or to the first free numbered name. create_received_file comes
 * first, and either complete_received_file or close_transfer_file ends the file; both leave fd at
 * -1 and temp empty, so a later close does nothing.
 */
#include "transfer/transfer_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "crypto/random_pool.h"
#include "transfer/save_path.h"

namespace olm {

std::optional<OpenedFile> open_file_for_sending(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // Only regular files are sent, and the size is read once here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return OpenedFile{fd, uint64_t(st.st_size)};
}

bool read_chunk(int fd, uint64_t offset, uint8_t* out, size_t len) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pread(fd, out + done, len - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // End of file (n == 0) before len bytes also fails, which is how a shrunk file is noticed.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

std::optional<uint64_t> current_file_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return uint64_t(st.st_size);
}

std::optional<TransferFile> create_received_file(const std::filesystem::path& target, bool replace) {
  // The temporary file sits beside the target, so the final rename stays within one file system.
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint32_t r = 0;
    fast_random_bytes(reinterpret_cast<uint8_t*>(&r), sizeof r);
    char name[40];
    std::snprintf(name, sizeof name, ".olm-transfer-%08X.part", r);
    std::filesystem::path temp = folder / name;
    // O_EXCL and O_NOFOLLOW mean no existing entry, link or not, is ever reused. A name collision
    // draws another random name, up to 16 times in all, and any other error gives up.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return TransferFile{fd, std::move(temp), target, replace};
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

bool write_received_chunk(const TransferFile& f, uint64_t offset, const uint8_t* data, size_t len) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pwrite(f.fd, data + done, len - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

std::optional<std::filesystem::path> complete_received_file(TransferFile& f) {
  if (f.fd < 0) return std::nullopt;
  // Data reaches the disk before the file takes its final name; fd is cleared whatever the
  // outcome, so a later close_transfer_file does not close it again.
  const bool flushed = ::fsync(f.fd) == 0;
  const bool closed = ::close(f.fd) == 0;
  f.fd = -1;
  std::optional<std::filesystem::path> placed;
  if (flushed && closed) {
    if (f.replace) {
      // rename replaces a link at the target itself, never the file it points to.
      if (::rename(f.temp.c_str(), f.target.c_str()) == 0) placed = f.target;
    } else {
      // Never replaces anything: the first free numbered name wins, even against a file created
      // meanwhile. File systems without RENAME_NOREPLACE take a hard link instead.
      for (unsigned n = 0; n <= 9999 && !placed; ++n) {
        const std::filesystem::path candidate = numbered_path(f.target, n);
        if (::renameat2(AT_FDCWD, f.temp.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0 ||
            ((errno == EINVAL || errno == ENOSYS) && ::link(f.temp.c_str(), candidate.c_str()) == 0))
          placed = candidate;
        else if (errno != EEXIST)
          break;
      }
    }
  }
  // Gone after a rename; still there after a hard link or a failure.
  ::unlink(f.temp.c_str());
  f.temp.clear();
  return placed;
}

void close_transfer_file(TransferFile& f) {
  // Safe to call repeatedly and on a completed file: every step checks or resets its field.
  if (f.fd >= 0) ::close(f.fd);
  f.fd = -1;
  if (!f.temp.empty()) ::unlink(f.temp.c_str());
  f.temp.clear();
}

}  // namespace olm
