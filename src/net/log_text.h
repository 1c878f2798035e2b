// Log lines of the network: source "Network", at most 200 characters, peer-supplied text made
// printable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace olm {

constexpr size_t kMaxLogLineChars = 200;

// A user name (UTF-16LE bytes, an odd last byte ignored) as UTF-8; control characters become
// '?' and unpaired surrogates U+FFFD, so that a peer cannot forge log rows.
std::string name_for_log(const uint8_t* utf16le, size_t len);
// Cuts a UTF-8 line to at most kMaxLogLineChars characters.
std::string cut_log_line(const std::string& line);
// Log ("Network", line), cut.
void log_network(const std::string& line);

}  // namespace olm
