// Where a received file goes. The offered name comes from the peer, so it is reduced to a plain
// name before it touches the file system: no folder part, no control characters, never "." or
// "..", never empty, short enough for the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace olm {

// Stands in for an offered name that leaves nothing usable.
inline constexpr char kStandInFileName[] = "received file";
// Longest name kept, in UTF-8 bytes: room for " (9999)" within the file system's 255.
constexpr size_t kMaxSavedNameBytes = 240;

// The offered name as a plain file name (UTF-8): only the part after the last '/' or '\', control
// characters replaced by '_', cut to kMaxSavedNameBytes on a character boundary; empty, "." and
// ".." become kStandInFileName.
std::string safe_file_name(std::u16string_view offered);

// The transfer folder joined with the safe form of the offered name.
std::filesystem::path default_save_path(const std::filesystem::path& folder, std::u16string_view offered);

// `path` itself when nothing (not even a dangling link) has that name, otherwise the first free
// "stem (1).ext" ... "stem (9999).ext" in the same folder; empty when all are taken.
std::optional<std::filesystem::path> free_path(const std::filesystem::path& path);
// The n-th alternative name of `path` ("stem (n).ext"); n = 0 gives `path`.
std::filesystem::path numbered_path(const std::filesystem::path& path, unsigned n);

}  // namespace olm
