/*
 * Works out the program's per-user locations: the profile folder (an override, or XDG_DATA_HOME,
 * or ~/.local/share, plus a fixed subfolder), the config folder, and the settings file, whose name
 * comes from the program's file name. The override and argv0 path are shared globals under one
 * mutex, while environment and passwd lookups run on every call. ensure_private_folder creates a
 * folder, or tightens an existing one, to mode 0700.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

namespace olm {

namespace {

constexpr size_t kMaxEnvPath = 4096;
constexpr const char* kFolderName = "olm-telephone";
constexpr const char* kDefaultProgramName = "olm-telephone";

std::mutex g_mutex;
std::filesystem::path g_folder_override;
std::string g_program_path;

// An absolute path from the environment, or empty.
std::filesystem::path env_path(const char* name) {
  const char* v = std::getenv(name);
  // Unset, empty, relative or overlong values all count as absent, so callers fall back to the
  // next source.
  if (!v || !*v || v[0] != '/') return {};
  if (std::strlen(v) > kMaxEnvPath) return {};
  return std::filesystem::path(v);
}

std::filesystem::path home_folder() {
  std::filesystem::path home = env_path("HOME");
  if (!home.empty()) return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  // When HOME is unusable, the user's passwd entry gives the home folder; an empty result makes
  // callers return an empty path.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir);
  return {};
}

}  // namespace

std::filesystem::path profile_folder() {
  {
    std::lock_guard<std::mutex> g(g_mutex);
    if (!g_folder_override.empty()) return g_folder_override;
  }
  std::filesystem::path data = env_path("XDG_DATA_HOME");
  if (data.empty()) {
    std::filesystem::path home = home_folder();
    if (home.empty()) return {};
    data = home / ".local" / "share";
  }
  return data / kFolderName;
}

void set_profile_folder(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_folder_override = folder;
}

bool ensure_private_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  // Parent creation errors are ignored here; a missing parent then makes the mkdir below fail.
  if (folder.has_parent_path() && !std::filesystem::exists(folder.parent_path(), ec))
    std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) == 0) return ::chmod(folder.c_str(), 0700) == 0;  // umask may have removed bits
  if (errno != EEXIST) return false;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // An existing folder with any other permission bits is narrowed to exactly 0700, and a failed
  // chmod fails the call.
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

std::string program_file_name() {
  std::string path;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    path = g_program_path;
  }
  if (path.empty()) path = running_program_path().string();
  std::string name = std::filesystem::path(path).filename().string();
  // "/usr/bin/tool" gives "tool"; a path ending in '/' has an empty file name and falls back to
  // the default.
  if (name.empty() || name == "." || name == "..") return kDefaultProgramName;
  return name;
}

std::filesystem::path user_config_folder() {
  std::filesystem::path config = env_path("XDG_CONFIG_HOME");
  if (!config.empty()) return config;
  std::filesystem::path home = home_folder();
  if (home.empty()) return {};
  return home / ".config";
}

std::filesystem::path running_program_path() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink adds no terminating NUL, and a result that fills the buffer may be cut, so it is
  // rejected.
  if (n <= 0 || size_t(n) >= sizeof buf - 1) return {};  // unreadable, or cut
  std::string path(buf, size_t(n));
  constexpr std::string_view kDeleted = " (deleted)";
  // The kernel appends " (deleted)" to this link when the running file has been removed, so it is
  // taken off.
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

void set_program_path(const std::string& argv0) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_program_path = argv0.substr(0, kMaxEnvPath);
}

std::filesystem::path settings_file_path() {
  std::filesystem::path folder = profile_folder();
  if (folder.empty()) return {};
  // With program name "tool" this gives "<profile folder>/tool.set"; no profile folder means no
  // settings path.
  return folder / (program_file_name() + ".set");
}

}  // namespace olm
