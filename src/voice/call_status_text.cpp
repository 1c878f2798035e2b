/*
 * Builds status-line and title strings from plain values.
 */
#include "voice/call_status_text.h"

#include <cstdio>

namespace olm {

std::string typing_indicator_after_tick(std::string_view now) {
  // A four-star indicator clears, so "**" becomes "***", but "****" becomes "".
  if (now.empty() || now.size() >= 4) return "";
  return std::string(now.size() + 1, '*');
}

std::string peer_counters_text(long overhead, long secured, long dropped, long sent, long lost_bytes) {
  // Room for 200 characters and the terminator; snprintf cuts longer output.
  char buf[201];
  std::snprintf(buf, sizeof buf, "packets overhead: %ld, secured: %ld, dropped: %ld, sent: %ld, lost bytes: %ld",
                overhead, secured, dropped, sent, lost_bytes);
  return buf;
}

std::string call_window_title(std::string_view name, std::string_view presence) {
  return std::string(name) + " - " + std::string(presence);
}

}  // namespace olm
