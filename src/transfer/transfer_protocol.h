// The transfer protocol on the wire: the body of a MSG_TRANSFER secured message. Every number is an
// unsigned 32-bit word, least significant byte first. The first word is (transfer id * 256) +
// subtype; a 64-bit number travels as its high word, then its low word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace olm {

enum TransferSubtype : uint8_t {
  FT_REQUEST = 0,     // size high, size low, file name (UTF-16LE, no terminator)
  FT_PENDING = 1,     // the receiver's user has not decided yet
  FT_ACCEPT = 2,
  FT_REJECT = 3,
  FT_DATA = 4,        // chunk index high, chunk index low, chunk bytes
  FT_ACK = 5,         // chunk index high, chunk index low
  FT_CANCEL = 6,
  FT_CANCEL_ACK = 7,
  FT_FINISHED = 8,    // data arrived after the receiver finished
};

constexpr size_t kChunkBytes = 316;
constexpr size_t kTransferHeaderBytes = 12;                            // header word + two words
constexpr size_t kMaxTransferMessage = kTransferHeaderBytes + kChunkBytes;  // 328
constexpr size_t kMaxOfferedNameBytes = kChunkBytes;                   // 158 UTF-16 code units
constexpr size_t kWindowSlots = 10;
// The largest file a request may announce (1 PiB): keeps every chunk count and offset far from
// overflow.
constexpr uint64_t kMaxTransferSize = uint64_t(1) << 50;

// The 24-bit identifier of a transfer on the wire (top byte 0).
constexpr uint32_t kTransferIdMask = 0x00FFFFFF;

inline uint64_t chunk_count_for(uint64_t size) { return (size + kChunkBytes - 1) / kChunkBytes; }
// Bytes carried by chunk `index` of a file of `size` bytes (index below the chunk count).
inline size_t chunk_length(uint64_t size, uint64_t index) {
  const uint64_t start = index * kChunkBytes;
  return size - start >= kChunkBytes ? kChunkBytes : size_t(size - start);
}

struct TransferHeader {
  uint32_t transfer_id = 0;
  uint8_t subtype = 0;
};

// The header word of a message of at least 4 bytes.
TransferHeader read_transfer_header(const uint8_t* body);
void write_transfer_header(uint8_t* out, uint32_t transfer_id, uint8_t subtype);
// The 64-bit number after the header (bytes 4..11) of a message of at least 12 bytes.
uint64_t read_transfer_u64(const uint8_t* body);
void write_transfer_u64(uint8_t* out, uint64_t value);

// FT_REQUEST for a file of `size` bytes named `name`, cut to 158 code units (no half of a surrogate
// pair is left at the end). Returns the message length (at most 328).
size_t write_request(uint8_t* out, uint32_t transfer_id, uint64_t size, std::u16string_view name);
// The name of a request of `len` bytes: at most 158 code units, cut at the first NUL; an odd last
// byte is dropped.
std::u16string read_request_name(const uint8_t* body, size_t len);

}  // namespace olm
