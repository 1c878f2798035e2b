/*
 * Packs and unpacks the body of a transfer message. The header word holds the 24-bit transfer id
 * above an 8-bit subtype, and the 64-bit number fills bytes 4 to 11. A request carries the file
 * name after that, and the name is cut so that a lone high surrogate never ends it.
 */
#include "transfer/transfer_protocol.h"

#include <algorithm>

#include "base/byte_order.h"

namespace olm {

TransferHeader read_transfer_header(const uint8_t* body) {
  const uint32_t word = load_le32(body);
  // For example, the word 0x00000504 gives transfer id 5 and subtype 4 (FT_DATA).
  return {word >> 8, uint8_t(word & 0xFF)};
}

void write_transfer_header(uint8_t* out, uint32_t transfer_id, uint8_t subtype) {
  // Only the low 24 bits of the id travel, so id 0x01000005 goes out as 5.
  store_le32(out, ((transfer_id & kTransferIdMask) << 8) | subtype);
}

uint64_t read_transfer_u64(const uint8_t* body) {
  // The high word sits at bytes 4 to 7 and the low word at bytes 8 to 11.
  return (uint64_t(load_le32(body + 4)) << 32) | load_le32(body + 8);
}

void write_transfer_u64(uint8_t* out, uint64_t value) {
  store_le32(out + 4, uint32_t(value >> 32));
  store_le32(out + 8, uint32_t(value));
}

size_t write_request(uint8_t* out, uint32_t transfer_id, uint64_t size, std::u16string_view name) {
  size_t units = std::min(name.size(), kMaxOfferedNameBytes / 2);
  // When the name was cut and its last kept unit is a high surrogate (0xD800 to 0xDBFF), that unit
  // is dropped too, so a 200-unit name with a surrogate pair across the cut sends 157 units.
  if (units > 0 && units < name.size() && name[units - 1] >= 0xD800 && name[units - 1] <= 0xDBFF) --units;
  write_transfer_header(out, transfer_id, FT_REQUEST);
  write_transfer_u64(out, size);
  for (size_t i = 0; i < units; ++i) store_le16(out + kTransferHeaderBytes + 2 * i, uint16_t(name[i]));
  return kTransferHeaderBytes + 2 * units;
}

std::u16string read_request_name(const uint8_t* body, size_t len) {
  std::u16string name;
  if (len <= kTransferHeaderBytes) return name;
  // Integer division drops an odd trailing byte.
  const size_t units = std::min((len - kTransferHeaderBytes) / 2, kMaxOfferedNameBytes / 2);
  for (size_t i = 0; i < units; ++i) {
    const char16_t c = char16_t(load_le16(body + kTransferHeaderBytes + 2 * i));
    // A NUL ends the name even if more bytes follow.
    if (c == 0) break;
    name.push_back(c);
  }
  return name;
}

}  // namespace olm
