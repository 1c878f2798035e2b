/*
 * Decides whether a file would run code if opened, trying cheap checks before costly ones: the
 * permission bits from stat, then the lowercased extension against a fixed list, then the first
 * four bytes of the content. The first check that matches supplies the reason text, and an empty
 * string means none matched.
 */
#include "app/open_policy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace olm {
namespace {

// Names that a desktop runs, interprets or installs when they are opened.
constexpr std::array<std::string_view, 40> kCodeExtensions = {
    "desktop", "sh",   "bash", "zsh",  "csh", "ksh",      "fish",     "py",  "pyc",  "pyw",
    "pl",      "pm",   "rb",   "php",  "lua", "tcl",      "js",       "mjs", "jar",  "exe",
    "msi",     "bat",  "cmd",  "com",  "scr", "vbs",      "ps1",      "run", "bin",  "appimage",
    "deb",     "rpm",  "elf",  "so",   "out", "flatpakref", "command", "awk", "jnlp", "x86_64"};

// Returns the extension without its dot, lowercased byte by byte, so "Run.SH" gives "sh".
std::string lower_extension(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

std::string code_reason(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
    return "The file is marked as a program.";
  const std::string ext = lower_extension(file);
  if (ext == "desktop") return "The file is a desktop entry, which starts a program.";
  if (std::find(kCodeExtensions.begin(), kCodeExtensions.end(), ext) != kCodeExtensions.end())
    return "Files of type ." + ext + " run code when they are opened.";
  // O_NONBLOCK keeps the open from waiting on a FIFO or device; a file that cannot be opened or
  // read is judged by the name and permission checks alone.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    unsigned char head[4] = {};
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    if (n >= 2 && head[0] == '#' && head[1] == '!') return "The file is a script.";
    // The ELF and MZ headers mark native programs even when the name and permission bits do not.
    if (n >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return "The file is a program.";
    if (n >= 2 && head[0] == 'M' && head[1] == 'Z') return "The file is a program.";
  }
  return {};
}

}  // namespace olm
