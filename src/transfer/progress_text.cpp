/*
 * Builds the transfer window's text and progress values from a snapshot. transfer_status_text
 * chooses a fixed line by state, or calls progress_line for transfers that are running.
 * progress_line gets its amounts from amount_in_units.
 */
#include "transfer/progress_text.h"

#include <cinttypes>
#include <cstdio>

namespace olm {

Amount amount_in_units(uint64_t bytes) {
  static constexpr struct {
    uint64_t factor;
    const char* unit;
  } kUnits[] = {{1'000'000'000'000, "TB"}, {1'000'000'000, "GB"}, {1'000'000, "MB"}, {1'000, "KB"}};
  // The table runs from the largest unit down, so the first factor not above the amount wins. 1500
  // gives 1 KB and 999 gives 999 B.
  for (const auto& u : kUnits)
    if (bytes >= u.factor) return {bytes / u.factor, u.unit};
  return {bytes, "B"};
}

std::string progress_line(const TransferSnapshot& s) {
  const uint64_t done = s.next_chunk * kChunkBytes;
  const uint64_t elapsed_ms = s.start_ms && s.now_ms > s.start_ms ? s.now_ms - s.start_ms : 0;
  // Bytes per millisecond equal kilobytes (1000 bytes) per second, so the value can be printed as
  // KB/sec unscaled.
  const double speed = elapsed_ms ? double(done) / double(elapsed_ms) : 0.0;  // bytes per millisecond

  int64_t left = 24;
  const char* left_unit = "h";
  if (speed > 0) {
    const double seconds = (double(s.size) - double(done)) / speed / 1000.0;
    // When the last chunk overruns the size, `done` can exceed s.size. The negative remainder is
    // clamped to 0.
    left = seconds < 0 ? 0 : int64_t(seconds);
    left_unit = "sec";
    // The tests use > rather than >=, so 3600 seconds shows as 60 min and 5000 seconds shows as 1
    // h, truncated.
    if (left > 3600) {
      left /= 3600;
      left_unit = "h";
    } else if (left > 60) {
      left /= 60;
      left_unit = "min";
    }
  }
  const Amount d = amount_in_units(done), total = amount_in_units(s.size);
  char buf[200];
  std::snprintf(buf, sizeof buf, "%s %" PRIu64 " %s out of %" PRIu64 " %s, speed %.2f KB/sec, time left %" PRId64 " %s",
                s.state == TransferState::sending ? "Transfered" : "Received", d.value, d.unit, total.value,
                total.unit, speed, left, left_unit);
  return buf;
}

std::string transfer_status_text(const TransferSnapshot& s) {
  switch (s.state) {
    case TransferState::requesting: return "Waiting";
    case TransferState::offered: return "FILE TRANSFER REQUEST!";
    case TransferState::cancelling: return "Cancelling Transfer";
    case TransferState::cancelled: return "Transfer is canceled";
    case TransferState::finished: return "File received";
    case TransferState::timed_out: return "Connection timeout";
    case TransferState::sending:
    case TransferState::receiving: return progress_line(s);
  }
  return {};
}

int transfer_progress_percent(const TransferSnapshot& s) {
  switch (s.state) {
    case TransferState::cancelled:
    case TransferState::timed_out: return 0;
    case TransferState::finished: return 100;
    case TransferState::sending:
    // Truncated: 3 of 8 chunks gives 37. A zero chunk_count gives 0 rather than dividing by zero.
    case TransferState::receiving: return s.chunk_count ? int(s.next_chunk * 100 / s.chunk_count) : 0;
    default: return -1;
  }
}

}  // namespace olm
