// The key file, 2576 bytes, every length and check field a 32-bit little-endian number:
//   0     4     2016
//   4     2016  key record, wire form
//   2020  4     512
//   2024  512   encrypted x
//   2536  4     check word
//   2540  4     32
//   2544  32    salt
// Anything after byte 2576 is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "identity/key_pair.h"

namespace olm {

constexpr size_t kKeyFileBytes = 2576;

// The 2576 bytes of a key file.
void key_file_bytes(uint8_t out[kKeyFileBytes], const KeyRecord& record, const ProtectedPrivate& priv);

// Reads a key file's bytes: empty unless there are at least 2576 of them and the three length
// fields read 2016, 512 and 32. The key pair comes back with loaded = true.
std::optional<KeyPair> parse_key_file(const uint8_t* data, size_t len);

// Loads the key file at start-up or when the settings name another one. Failures are shown as
// "Can't open key file:\n<path>\nDefine correct key file in settings menu" or "Wrong key file
// format\nDefine correct key file in settings menu" ("Warning") and leave `key` as it was; a key
// record that fails its check gives "Certificate doesn't look OK" and is used all the same.
bool load_key_file(const std::filesystem::path& path, KeyPair& key);

// Writes the key file (mode 0600), replacing any old one at once.
bool write_key_file(const std::filesystem::path& path, const KeyRecord& record, const ProtectedPrivate& priv);

}  // namespace olm
