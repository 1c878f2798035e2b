/*
 * Routes each secured call message by its first body word to the program's events or to the call
 * that claims it.
 */
#include "voice/call_router.h"

#include "base/byte_order.h"

namespace olm {

void CallRouter::on_secured(const PeerAddress& from, const uint8_t* body, size_t len) {
  // A body shorter than four bytes skips this test and is routed as an ordinary call message.
  if (len >= 4 && load_le32(body) == 0) {
    if (events_) events_->connection_request(from);
    return;
  }
  const std::optional<CallWindowTable::Claim> claim = calls_.claim(from);
  if (!claim) {
    if (events_) events_->open_call(from);
    return;
  }
  if (claim->newly_bound && events_) events_->call_bound(claim->window, from);
  if (sink_) sink_->call_message(claim->window, from, body, len);
}

}  // namespace olm
