// Text forms of the fields shared by the stored lists (node cache, contacts, downloads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/node_id.h"

namespace olm {

// Limits on what a stored list file may hold.
constexpr size_t kMaxStoredFileBytes = 16u << 20;  // larger files are not read
constexpr size_t kMaxStoredRecords = 100'000;       // records beyond this are not read
constexpr size_t kMaxStoredTextBytes = 8192;        // longer text attributes are ignored

// "%d.%d.%d.%d": the address when all four numbers are read and each is 0..255, otherwise 0.
uint32_t parse_stored_ip(std::string_view text);
// The leading decimal number; 0 when there is none or it is not a port (0..65535).
uint16_t parse_stored_port(std::string_view text);
// "%08X %08X %08X %08X %08X %08X %08X %08X": up to eight words of at most eight hexadecimal
// digits, word 0 first; words not read stay 0.
NodeId parse_stored_node_id(std::string_view text);

inline std::string format_stored_port(uint16_t port) { return std::to_string(port); }

}  // namespace olm
