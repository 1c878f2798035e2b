// Following one transfer from the command line: its state line whenever it changes, until it ends.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "transfer/transfer_engine.h"

namespace olm {

// Polls the transfer every `poll` and calls `report` with its state line (transfer_status_text)
// whenever the line changes. Returns true when the transfer finished (for a sender: the receiver
// has acknowledged every chunk), false when it was cancelled, rejected, timed out, is gone, or a
// stop was requested.
bool follow_transfer(TransferEngine& engine, TransferId id, const std::function<void(const std::string&)>& report,
                     std::chrono::milliseconds poll = std::chrono::milliseconds(333), std::stop_token stop = {});

}  // namespace olm
