// One transfer on either side, as the engine keeps it (TransferRecord, guarded by the engine lock)
// and as a window reads it (TransferSnapshot, a copy by value).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/node_id.h"
#include "transfer/transfer_protocol.h"

namespace olm {

// The engine's own handle of a transfer: unique in this process, never reused, never 0. (The
// transfer id on the wire is chosen by the sender and is only unique per peer.)
using TransferId = uint64_t;

enum class TransferState : uint8_t {
  requesting = 0,  // sender: request sent, waiting for the answer
  offered = 1,     // receiver: request received, waiting for the local user
  cancelling = 2,  // either: FT_CANCEL or FT_REJECT sent, waiting for FT_CANCEL_ACK
  cancelled = 3,   // final: cancelled or rejected
  finished = 4,    // final
  timed_out = 5,   // final
  sending = 6,     // sender
  receiving = 7,   // receiver
};

inline bool is_final(TransferState s) {
  return s == TransferState::cancelled || s == TransferState::finished || s == TransferState::timed_out;
}

// What a window shows of a transfer.
struct TransferSnapshot {
  TransferId id = 0;
  uint32_t wire_id = 0;
  PeerAddress peer;
  bool incoming = false;
  TransferState state = TransferState::requesting;
  // Sender: the bare name offered. Receiver: the offered name, then the full path of the file once
  // accepted (the path it finally has once finished).
  std::u16string name;
  uint64_t size = 0;
  uint64_t chunk_count = 0;
  uint64_t next_chunk = 0;  // sender: next chunk to read; receiver: next chunk to write
  uint64_t start_ms = 0;    // when data began to flow (Clock time); 0 before
  uint64_t now_ms = 0;      // the engine's clock when the copy was taken
};

// An open file of a transfer: the sender reads it, the receiver writes a temporary file beside the
// target and gives it the target's name only once it is complete.
struct TransferFile {
  int fd = -1;
  std::filesystem::path temp;    // receiver: the partial file
  std::filesystem::path target;  // receiver: where it goes when complete
  bool replace = false;          // receiver: the user chose to replace an existing target
};

struct TransferRecord {
  static constexpr uint64_t kFree = ~uint64_t(0);

  TransferId id = 0;
  uint32_t wire_id = 0;
  PeerAddress peer;
  bool incoming = false;
  TransferState state = TransferState::requesting;
  std::u16string name;
  TransferFile file;

  // Messages in flight (sender: FT_DATA), or chunks that arrived early (receiver).
  std::array<std::array<uint8_t, kMaxTransferMessage>, kWindowSlots> slots{};
  std::array<uint64_t, kWindowSlots> slot_due_ms{};  // when the slot is sent again
  std::array<uint32_t, kWindowSlots> slot_length{};
  std::array<uint64_t, kWindowSlots> slot_chunk{kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree};
  std::array<uint8_t, kMaxTransferMessage> request{};  // the sender's FT_REQUEST
  uint32_t request_length = 0;
  uint64_t repeat_due_ms = 0;  // next repeat of the request or of FT_CANCEL

  uint64_t chunk_count = 0;
  uint64_t next_chunk = 0;
  uint64_t size = 0;
  uint64_t deadline_ms = 0;  // when the current state times out
  uint64_t start_ms = 0;

  TransferSnapshot snapshot(uint64_t now_ms) const {
    return {id, wire_id, peer, incoming, state, name, size, chunk_count, next_chunk, start_ms, now_ms};
  }
};

}  // namespace olm
