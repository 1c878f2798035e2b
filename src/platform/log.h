// The program's log: Log (source, message), callable from any thread. Rows go to an observer (the
// log window of the desktop shell) and, when enabled, to a text file recreated at every start.
// Before log_create and after log_destroy, calls are dropped.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace olm {

struct LogRow {
  std::string time;  // "yy/mm/dd hh:mm:ss", local time
  std::string source;
  std::string message;
};

// Receives every row while the log exists. Called on the logging thread, outside the file lock;
// a window implementation hands the row to its own thread and waits until it is added.
class LogObserver {
 public:
  virtual ~LogObserver() = default;
  virtual void add_row(const LogRow& row) = 0;
};

// What the log file needs from the settings.
struct LogFileSettings {
  bool enabled = false;
  std::filesystem::path path;
};

// Creates the log (start-up) and opens the file as the settings say.
void log_create(const LogFileSettings& settings, LogObserver* observer = nullptr);
// Closes the file and opens it again (truncating) as the settings now say.
void log_reopen(const LogFileSettings& settings);
// Closes the file; later calls are dropped.
void log_destroy();
bool log_exists();

// Log (source, message).
void log(std::string_view source, std::string_view message);

// "%02d/%02d/%02d %02d:%02d:%02d": year modulo 100, month, day, hour, minute, second.
std::string format_log_time(const std::tm& t);
// One line of the file: "%s - %s:\t%s\n" (time, source, message).
std::string format_log_line(const LogRow& row);

}  // namespace olm
