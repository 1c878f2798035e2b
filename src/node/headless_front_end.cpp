/*
 * Implements the headless front end's callbacks by printing messages and log rows and by answering
 * prompts from stored values. Events that may come from other threads are queued under `lock_` for
 * the main thread to drain with the take_ methods. The same mutex guards the error list and the
 * password read, while the close flag and the delivered-line count are atomics that the commands
 * poll. read_password and read_password_file load the password at start.
 */
#include "node/headless_front_end.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/utf16_text.h"
#include "crypto/random_pool.h"
#include "identity/password_source.h"

namespace olm {

namespace {

// Flattens a message so each call to show_message or ask_yes_no prints exactly one line; a "\r\n"
// becomes two spaces.
std::string one_line(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::replace(s.begin(), s.end(), '\r', ' ');
  return s;
}

// Overwrites the bytes with random data before clearing, so the password does not stay readable in
// the freed buffer.
void wipe_string(std::string& s) {
  if (!s.empty()) fast_random_bytes(reinterpret_cast<uint8_t*>(s.data()), s.size());
  s.clear();
}

}  // namespace

HeadlessFrontEnd::~HeadlessFrontEnd() { wipe_string(password_); }

void HeadlessFrontEnd::show_message(const std::string& caption, const std::string& text, MessageIcon icon) {
  const std::string line = one_line(caption + ": " + text);
  std::fprintf(stderr, "olm-node: %s\n", line.c_str());
  std::fflush(stderr);
  // Only error-icon messages are kept, so errors() can explain a refused offer or port.
  if (icon == MessageIcon::error) {
    std::lock_guard g(lock_);
    errors_.push_back(line);
  }
}

MessageAnswer HeadlessFrontEnd::ask_yes_no(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "olm-node: %s (answered %s)\n", one_line(caption + ": " + text).c_str(), yes_ ? "yes" : "no");
  return yes_ ? MessageAnswer::yes : MessageAnswer::no;
}

// Copies at most `capacity` bytes with no terminator and returns the count, so a longer password
// is cut short; remember is always set false.
size_t HeadlessFrontEnd::ask_password(uint8_t* password, size_t capacity, bool& remember) {
  remember = false;
  std::lock_guard g(lock_);
  const size_t n = std::min(password_.size(), capacity);
  std::memcpy(password, password_.data(), n);
  return n;
}

void HeadlessFrontEnd::add_row(const LogRow& row) {
  if (!echo_log_) return;
  const std::string line = format_log_line(row);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void HeadlessFrontEnd::close_requested() { close_.store(true); }

void HeadlessFrontEnd::peer_found(NodeId id) {
  if (!echo_log_) return;
  std::printf("peer found: %s\n", id.text().c_str());
  std::fflush(stdout);
}

void HeadlessFrontEnd::open_call(PeerAddress from) {
  std::lock_guard g(lock_);
  // At most 64 calls wait; further ones are dropped until the main thread drains the queue.
  if (calls_to_open_.size() < 64) calls_to_open_.push_back(from);
}

std::vector<PeerAddress> HeadlessFrontEnd::take_calls_to_open() {
  std::lock_guard g(lock_);
  // Hands over the whole queue and leaves it empty in one locked step, so nothing queued in
  // between is lost.
  return std::exchange(calls_to_open_, {});
}

void HeadlessFrontEnd::chat_line_received(WindowHandle, std::u16string text) {
  for (char16_t& c : text)
    if (c < 0x20) c = u' ';  // one line per chat line
  std::printf("chat: %s\n", utf16_to_utf8(text).c_str());
  std::fflush(stdout);
}

void HeadlessFrontEnd::call_ring(WindowHandle call) {
  std::lock_guard g(lock_);
  if (rings_.size() < 64) rings_.push_back(call);
}

std::vector<WindowHandle> HeadlessFrontEnd::take_rings() {
  std::lock_guard g(lock_);
  return std::exchange(rings_, {});
}

void HeadlessFrontEnd::chat_line_delivered(WindowHandle, uint64_t, uint64_t) { ++delivered_; }

std::vector<std::string> HeadlessFrontEnd::errors() const {
  std::lock_guard g(lock_);
  return errors_;
}

bool read_password(int fd, std::string& out, std::string& error) {
  // Three bytes beyond the limit: two for a trailing "\r\n" and one so a password one byte too
  // long is told apart from one that just fits.
  char buf[kPasswordBufferBytes + 3];
  size_t n = 0;
  while (n < sizeof buf) {
    const ssize_t r = ::read(fd, buf + n, sizeof buf - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      error = std::string("cannot read the password: ") + std::strerror(errno);
      return false;
    }
    if (r == 0) break;
    n += size_t(r);
  }
  if (n > 0 && buf[n - 1] == '\n') --n;
  if (n > 0 && buf[n - 1] == '\r') --n;
  bool ok = true;
  if (n == 0) {
    error = "the password is empty";
    ok = false;
  } else if (n > kPasswordBufferBytes) {
    error = "the password is longer than 128 bytes";
    ok = false;
  } else {
    out.assign(buf, n);
  }
  fast_random_bytes(reinterpret_cast<uint8_t*>(buf), sizeof buf);
  return ok;
}

bool read_password_file(const std::string& path, std::string& out, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open the password file " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = read_password(fd, out, error);
  ::close(fd);
  return ok;
}

}  // namespace olm
