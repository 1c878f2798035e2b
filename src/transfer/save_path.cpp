/*
 * Reduces a name offered by a peer to a plain UTF-8 file name, and finds a path that no existing
 * entry holds by adding " (n)" before the extension; free_path tries numbered_path candidates in
 * turn and tests each with name_taken.
 */
#include "transfer/save_path.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/utf16_text.h"

namespace olm {

namespace {

bool is_control(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Cuts UTF-8 text to at most `max` bytes without splitting a character.
void cut_utf8(std::string& s, size_t max) {
  if (s.size() <= max) return;
  // Steps back over continuation bytes (10xxxxxx) to the lead byte of the character being cut:
  // with max 240 and a three-byte character at bytes 239 to 241, end stops at 239 and the whole
  // character is dropped.
  size_t end = max;
  while (end > 0 && (uint8_t(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
}

bool name_taken(const std::filesystem::path& p) {
  struct stat st;
  // Any lstat failure other than ENOENT, EACCES for example, also counts as taken.
  return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

std::string safe_file_name(std::u16string_view offered) {
  const size_t cut = offered.find_last_of(u"/\\");
  std::u16string name(cut == std::u16string_view::npos ? offered : offered.substr(cut + 1));
  for (char16_t& c : name)
    if (is_control(c)) c = u'_';
  std::string utf8 = utf16_to_utf8(name);
  cut_utf8(utf8, kMaxSavedNameBytes);
  if (utf8.empty() || utf8 == "." || utf8 == "..") return kStandInFileName;
  return utf8;
}

std::filesystem::path default_save_path(const std::filesystem::path& folder, std::u16string_view offered) {
  return folder / safe_file_name(offered);
}

// For "dl/a.txt" and n = 3: stem "a" plus " (3)" plus ".txt" gives "dl/a (3).txt"; a name with no
// extension just gets the suffix.
std::filesystem::path numbered_path(const std::filesystem::path& path, unsigned n) {
  if (n == 0) return path;
  std::filesystem::path name = path.stem();
  name += " (" + std::to_string(n) + ")";
  name += path.extension();
  return path.parent_path() / name;
}

std::optional<std::filesystem::path> free_path(const std::filesystem::path& path) {
  for (unsigned n = 0; n <= 9999; ++n) {
    std::filesystem::path candidate = numbered_path(path, n);
    if (!name_taken(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace olm
