// Time stamps of the stored lists: a 64-bit file time (100-nanosecond intervals since
// 1601-01-01 00:00 UTC) written as "%02d/%02d/%02d %02d:%02d:%02d" (year modulo 100, month, day,
// hour, minute, second) in UTC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace olm {

constexpr uint64_t kFileTimeTicksPerSecond = 10'000'000;
// File time of 1970-01-01 00:00 UTC.
constexpr uint64_t kFileTimeUnixEpoch = 116'444'736'000'000'000ULL;

// The current time as a file time.
uint64_t file_time_now();
// Seconds since 1970 (non-negative) as a file time.
uint64_t file_time_from_unix(int64_t seconds);

// "yy/mm/dd hh:mm:ss" in UTC; the year is written modulo 100.
std::string format_stored_time(uint64_t file_time);

// Reads six numbers of at most two digits each in the form "%02d/%02d/%02d %02d:%02d:%02d" as
// year, month, day, hour, minute, second (UTC, year = 2000 + the two-digit year). Returns the file
// time, or 0 when fewer than six numbers are read or they do not form a valid date and time
// (month 1..12, a day that exists in that month, hour 0..23, minute and second 0..59).
uint64_t parse_stored_time(std::string_view text);

}  // namespace olm
