// The files of transfers. A sent file is read by position. A received file is written to a
// temporary file beside its target ("<folder>/.olm-transfer-XXXXXXXX.part", created exclusively,
// never through a link, with no execute permission) and takes the target's name only once it is
// complete and on disk, so a crash or a broken transfer never leaves a short file under the name
// the user expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "transfer/transfer_record.h"

namespace olm {

// Opens a regular file for sending; its descriptor and size. Empty when it cannot be opened or is
// not a regular file.
struct OpenedFile {
  int fd = -1;
  uint64_t size = 0;
};
std::optional<OpenedFile> open_file_for_sending(const std::filesystem::path& path);
// Reads exactly `len` bytes at `offset`; false on a short read or an error.
bool read_chunk(int fd, uint64_t offset, uint8_t* out, size_t len);
// The file's current size, or nullopt.
std::optional<uint64_t> current_file_size(int fd);

// Creates the temporary file for `target`. `replace`: the finished file may replace an existing
// target (the user said so); otherwise it takes the first free numbered name.
std::optional<TransferFile> create_received_file(const std::filesystem::path& target, bool replace);
// Writes `len` bytes at `offset`; false unless all were written.
bool write_received_chunk(const TransferFile& f, uint64_t offset, const uint8_t* data, size_t len);
// Flushes and closes the temporary file and gives it its name; the path it now has, or nullopt
// (the temporary file is removed then).
std::optional<std::filesystem::path> complete_received_file(TransferFile& f);
// Closes the file; a receiver's temporary file is removed.
void close_transfer_file(TransferFile& f);

}  // namespace olm
