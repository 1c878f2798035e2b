// The texts of a transfer window, without the window: the state line, the progress line with its
// units, and the progress bar's position.
#pragma once

#include <cstdint>
#include <string>

#include "transfer/transfer_record.h"

namespace olm {

struct Amount {
  uint64_t value = 0;  // the amount divided by the unit's factor, truncated
  const char* unit = "B";
};

// The largest of B (1), KB (1000), MB (10^6), GB (10^9), TB (10^12) whose factor does not exceed
// the amount; 0 is "0 B".
Amount amount_in_units(uint64_t bytes);

// "%s %d %s out of %d %s, speed %.2f KB/sec, time left %d %s": "Transfered" (sending) or
// "Received", the amount done (next chunk x 316 bytes), the size, the speed in bytes per
// millisecond since the start, the time left in h, min or sec (24 h while the speed is 0).
std::string progress_line(const TransferSnapshot& s);

// The state line of the window: "Waiting", "FILE TRANSFER REQUEST!", "Cancelling Transfer",
// "Transfer is canceled", "File received", "Connection timeout", or the progress line.
std::string transfer_status_text(const TransferSnapshot& s);

// The progress bar: -1 while it runs as a marquee, otherwise a percentage.
int transfer_progress_percent(const TransferSnapshot& s);

// The button that ends the window reads "Close" once the transfer is finished, else "Cancel".
inline const char* transfer_close_button_text(const TransferSnapshot& s) {
  return s.state == TransferState::finished ? "Close" : "Cancel";
}

}  // namespace olm
