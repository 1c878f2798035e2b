/*
 * Writes a whole file by creating a hidden temporary file beside the target, setting its mode,
 * writing and syncing it, then renaming it over the target and syncing the folder. The companion
 * reader loads a regular file into a vector of at most a given number of bytes.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace olm {

namespace {

bool write_all(int fd, const uint8_t* p, size_t len) {
  while (len > 0) {
    // write may accept fewer bytes than asked, so the loop advances past what was taken; EINTR
    // repeats the call and any other error returns false.
    ssize_t n = ::write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= size_t(n);
  }
  return true;
}

}  // namespace

bool write_file_atomically(const std::filesystem::path& path, const void* data, size_t len, mode_t mode) {
  std::filesystem::path dir = path.parent_path();
  // The temporary file lives in the target's own folder ("." for a bare name) so the rename stays
  // on one filesystem; "a/b.ini" gives "a/.b.ini.XXXXXX".
  std::string tmpl = (dir.empty() ? std::filesystem::path(".") : dir) / ("." + path.filename().string() + ".XXXXXX");
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, static_cast<const uint8_t*>(data), len) && ::fsync(fd) == 0;
  // Close runs even after an earlier failure, and its own error fails the write as well.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmpl.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmpl.c_str());
    return false;
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

std::optional<std::vector<uint8_t>> read_file_bounded(const std::filesystem::path& path, size_t max_len,
                                                      bool refuse_larger) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<uint8_t> out;
  // One byte past max_len is read to detect a longer file: with max_len 10, an 11th byte means the
  // file is refused, or cut to 10 when refuse_larger is off.
  out.resize(max_len + 1);
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  ::close(fd);
  if (got > max_len) {
    if (refuse_larger) return std::nullopt;
    got = max_len;
  }
  out.resize(got);
  return out;
}

}  // namespace olm
