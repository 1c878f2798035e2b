// A fresh folder under the system's temporary folder, removed with everything in it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "platform/atomic_file.h"

namespace olm::test {

class TempFolder {
 public:
  TempFolder() {
    // The counter is shared by every instance in the process, and with the pid it keeps folder
    // names apart across instances and processes.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("olm-store-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Clears anything left under the same name before creating the folder afresh.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& p) {
  auto bytes = read_file_bounded(p, 1 << 24);
  // An absent result reads as the text "<missing>".
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  write_file_atomically(p, text);
}

}  // namespace olm::test
