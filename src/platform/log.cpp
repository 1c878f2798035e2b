/*
 * Keeps a single process-wide log state: a flag that says whether logging is active, an optional
 * observer and an optional file, with the file guarded by a mutex. log_create sets the observer
 * and flag, then opens the file; log formats each row with the local time, passes it to the
 * observer and appends it to the file, flushing every line.
 */
#include "platform/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/ui_messages.h"

namespace olm {

namespace {

struct LogState {
  std::mutex file_lock;  // serialises opening, closing and writing the file
  std::FILE* file = nullptr;
  std::atomic<bool> exists{false};
  std::atomic<LogObserver*> observer{nullptr};
};

LogState& state() {
  // A function-local static is constructed on first use, and that construction is thread-safe, so
  // any thread may reach the state first.
  static LogState s;
  return s;
}

void close_file_locked(LogState& s) {
  if (s.file) {
    std::fclose(s.file);
    s.file = nullptr;
  }
}

void open_file(const LogFileSettings& settings) {
  LogState& s = state();
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(s.file_lock);
    close_file_locked(s);
    if (settings.enabled) {
      // O_TRUNC starts the file empty at each open, and a newly created file gets mode 0600.
      int fd = ::open(settings.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        s.file = ::fdopen(fd, "w");
        if (!s.file) ::close(fd);
      }
      failed = s.file == nullptr;
    }
  }
  // The warning is shown after the lock is released, so other threads that log are not held up
  // while it is displayed.
  if (failed) show_message("Worning", "Can't create log file", MessageIcon::warning);
}

}  // namespace

void log_create(const LogFileSettings& settings, LogObserver* observer) {
  LogState& s = state();
  s.observer.store(observer);
  s.exists.store(true);
  open_file(settings);
}

void log_reopen(const LogFileSettings& settings) {
  if (!state().exists.load()) return;
  open_file(settings);
}

void log_destroy() {
  LogState& s = state();
  // The flag is cleared before the file is closed, so new log calls return at once.
  s.exists.store(false);
  s.observer.store(nullptr);
  std::lock_guard<std::mutex> lock(s.file_lock);
  close_file_locked(s);
}

bool log_exists() { return state().exists.load(); }

std::string format_log_time(const std::tm& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d:%02d", (t.tm_year + 1900) % 100, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string format_log_line(const LogRow& row) {
  std::string line;
  line.reserve(row.time.size() + row.source.size() + row.message.size() + 6);
  line.append(row.time).append(" - ").append(row.source).append(":\t").append(row.message).append("\n");
  return line;
}

void log(std::string_view source, std::string_view message) {
  LogState& s = state();
  if (!s.exists.load()) return;

  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  LogRow row{format_log_time(local), std::string(source), std::string(message)};

  // The observer is called before the file lock is taken, so a slow observer does not hold up
  // writes to the file.
  if (LogObserver* observer = s.observer.load()) observer->add_row(row);

  std::lock_guard<std::mutex> lock(s.file_lock);
  if (s.file) {
    std::string line = format_log_line(row);
    std::fwrite(line.data(), 1, line.size(), s.file);
    std::fflush(s.file);
  }
}

}  // namespace olm
