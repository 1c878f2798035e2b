// The texts of a call window's status line and title, apart from their drawing.
#pragma once

#include <string>
#include <string_view>

namespace olm {

// The typing indicator one second later: "*" -> "**" -> "***" -> "****" -> "" ("" stays "").
// A typing notice from the peer sets it to "*".
std::string typing_indicator_after_tick(std::string_view now);

// "packets overhead: %d, secured: %d, dropped: %d, sent: %d, lost bytes: %d", at most 200 characters.
std::string peer_counters_text(long overhead, long secured, long dropped, long sent, long lost_bytes);

// "%s - %s" with the peer's name and "offline", "online" or "away".
std::string call_window_title(std::string_view name, std::string_view presence);

}  // namespace olm
