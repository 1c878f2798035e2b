// Starting with the desktop session: an XDG autostart entry (a .desktop file in the user's
// autostart folder) whose Exec line runs this program by its absolute, quoted path.
//
// apply(true) rewrites the entry at every call (atomically), so a moved program registers its new
// path at its next start; apply(false) deletes it, also one written by hand. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace olm {

class Autostart {
 public:
  // `entry_file`: where the entry lives; `program`: the absolute path it starts.
  Autostart(std::filesystem::path entry_file, std::filesystem::path program)
      : entry_file_(std::move(entry_file)), program_(std::move(program)) {}
  // The program's own: default_entry_file() for running_program_path().
  static Autostart of_program();

  // <user config folder>/autostart/olm-telephone.desktop; empty without a home folder.
  static std::filesystem::path default_entry_file();

  // True when the entry exists (on) or does not exist (off) afterwards.
  bool apply(bool on);

  const std::filesystem::path& entry_file() const { return entry_file_; }

 private:
  std::filesystem::path entry_file_;
  std::filesystem::path program_;
};

// The text of the entry that starts `program`; empty when the path cannot be written in an Exec
// line (not absolute, not UTF-8, or holding control characters).
std::optional<std::string> autostart_entry_text(const std::filesystem::path& program);

// One Exec argument, double-quoted and escaped as the desktop entry format asks (first the
// quoting rules of the Exec key, then the escapes of a string value).
std::string quote_exec_argument(std::string_view argument);

}  // namespace olm
