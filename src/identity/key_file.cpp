/*
 * Reads and writes the key file: a 4-byte length, the key record in wire form, a length and the
 * encrypted private exponent, a 4-byte check word, and a length and the salt, with the lengths
 * little-endian. Parsing compares each stored length with its constant before copying anything.
 * load_key_file reports problems through messages, and it still loads a record that fails
 * check_record, after a warning.
 */
#include "identity/key_file.h"

#include <cstring>
#include <string.h>
#include <string>

#include "platform/atomic_file.h"
#include "base/byte_order.h"
#include "platform/ui_messages.h"

namespace olm {

namespace {

constexpr size_t kRecordAt = 4;
constexpr size_t kXLengthAt = kRecordAt + kKeyRecordBytes;  // 2020
constexpr size_t kXAt = kXLengthAt + 4;                      // 2024
constexpr size_t kCheckAt = kXAt + kEncryptedXBytes;         // 2536
constexpr size_t kSaltLengthAt = kCheckAt + 4;               // 2540
constexpr size_t kSaltAt = kSaltLengthAt + 4;                // 2544
// The fields exactly fill kKeyFileBytes, with no gap or overlap.
static_assert(kSaltAt + kSaltBytes == kKeyFileBytes);

}  // namespace

void key_file_bytes(uint8_t out[kKeyFileBytes], const KeyRecord& record, const ProtectedPrivate& priv) {
  store_le32(out, uint32_t(kKeyRecordBytes));
  key_record_to_wire(out + kRecordAt, record);
  store_le32(out + kXLengthAt, uint32_t(kEncryptedXBytes));
  std::memcpy(out + kXAt, priv.encrypted.data(), kEncryptedXBytes);
  store_le32(out + kCheckAt, priv.check);
  store_le32(out + kSaltLengthAt, uint32_t(kSaltBytes));
  std::memcpy(out + kSaltAt, priv.salt.data(), kSaltBytes);
}

std::optional<KeyPair> parse_key_file(const uint8_t* data, size_t len) {
  // Longer input is accepted, and its trailing bytes are ignored.
  if (data == nullptr || len < kKeyFileBytes) return std::nullopt;
  if (load_le32(data) != kKeyRecordBytes || load_le32(data + kXLengthAt) != kEncryptedXBytes ||
      load_le32(data + kSaltLengthAt) != kSaltBytes)
    return std::nullopt;
  KeyPair key;
  if (!key_record_from_wire(key.record, data + kRecordAt, kKeyRecordBytes)) return std::nullopt;
  std::memcpy(key.priv.encrypted.data(), data + kXAt, kEncryptedXBytes);
  key.priv.check = load_le32(data + kCheckAt);
  std::memcpy(key.priv.salt.data(), data + kSaltAt, kSaltBytes);
  key.loaded = true;
  return key;
}

bool load_key_file(const std::filesystem::path& path, KeyPair& key) {
  std::optional<std::vector<uint8_t>> data;
  // An empty path skips the read and ends in the same warning as an unreadable file.
  if (!path.empty()) data = read_file_bounded(path, kKeyFileBytes, false);
  if (!data) {
    show_message("Warning", "Can't open key file:\n" + path.string() + "\nDefine correct key file in settings menu",
                 MessageIcon::warning);
    return false;
  }
  std::optional<KeyPair> parsed = parse_key_file(data->data(), data->size());
  ::explicit_bzero(data->data(), data->size());
  if (!parsed) {
    show_message("Warning", "Wrong key file format\nDefine correct key file in settings menu", MessageIcon::warning);
    return false;
  }
  // A failed check only warns; the key is still loaded and true is returned.
  if (!check_record(parsed->record)) show_message("Warning", "Certificate doesn't look OK", MessageIcon::warning);
  // key is assigned only here, so on any failure the caller's KeyPair is left as it was.
  key = *parsed;
  return true;
}

bool write_key_file(const std::filesystem::path& path, const KeyRecord& record, const ProtectedPrivate& priv) {
  uint8_t bytes[kKeyFileBytes];
  key_file_bytes(bytes, record, priv);
  // The file is written with mode 0600 and replaced as a whole.
  return write_file_atomically(path, bytes, sizeof bytes, 0600);
}

}  // namespace olm
