// Files the program rewrites are written to a temporary file in the same folder, flushed to disk
// and renamed over the old one, so that a crash never leaves a half-written file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace olm {

// Replaces `path` with `data` atomically; the new file gets `mode` (0600 by default).
// Returns false (and leaves the old file untouched) on any failure.
bool write_file_atomically(const std::filesystem::path& path, const void* data, size_t len, mode_t mode = 0600);
inline bool write_file_atomically(const std::filesystem::path& path, std::string_view text, mode_t mode = 0600) {
  return write_file_atomically(path, text.data(), text.size(), mode);
}

// Reads at most `max_len` bytes of a file; empty optional when it cannot be opened or is larger
// than `max_len` and `refuse_larger` is set.
std::optional<std::vector<uint8_t>> read_file_bounded(const std::filesystem::path& path, size_t max_len,
                                                      bool refuse_larger = true);

}  // namespace olm
