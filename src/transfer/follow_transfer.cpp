/*
 * Polls one transfer's snapshot until it ends, is gone or a stop is requested, and passes each new
 * state line to the callback.
 */
#include "transfer/follow_transfer.h"

#include <thread>

#include "transfer/progress_text.h"

namespace olm {

bool follow_transfer(TransferEngine& engine, TransferId id, const std::function<void(const std::string&)>& report,
                     std::chrono::milliseconds poll, std::stop_token stop) {
  std::string last;
  while (!stop.stop_requested()) {
    const std::optional<TransferSnapshot> s = engine.snapshot(id);
    if (!s) return false;
    std::string line = transfer_status_text(*s);
    // The callback runs only when the line differs from the previous one, so a transfer that
    // stalls reports nothing.
    if (line != last && report) report(line);
    last = std::move(line);
    // finished is tested before is_final, so it is the only ending that returns true.
    if (s->state == TransferState::finished) return true;
    if (is_final(s->state)) return false;
    std::this_thread::sleep_for(poll);
  }
  return false;
}

}  // namespace olm
