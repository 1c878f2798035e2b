/*
 * Converts between 64-bit file times and the two-digit-year text form the stored lists use. Both
 * directions pass through days since 1970: civil_from_days feeds formatting, and days_from_civil
 * feeds parsing after scan_six has read the six numbers and they have been range-checked. Times
 * before 1970 are clamped to the Unix epoch when a file time is built.
 */
#include "store/stored_time.h"

#include <chrono>
#include <cstdio>

namespace olm {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so the leap day falls at the end of a year. For example,
  // 1970-01-01 becomes year 1969 with day-of-year 306, giving doe 135080. Adding era 4 times
  // 146097 gives 719468, and subtracting the last constant leaves 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // This is the inverse of days_from_civil: the shift makes day 0 fall on a 1st of March at the
  // start of a 400-year era.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = int64_t(yoe) + era * 400 + (m <= 2);
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && leap(y)) ? 29 : kDays[m - 1];
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads the text as the scanf format "%2d/%2d/%2d %2d:%2d:%2d" does; returns the numbers read.
int scan_six(std::string_view s, int out[6]) {
  static constexpr char kSeparators[5] = {'/', '/', ' ', ':', ':'};
  size_t i = 0;
  for (int n = 0; n < 6; ++n) {
    if (n > 0) {
      char sep = kSeparators[n - 1];
      // A blank between date and time may be absent or repeated, just as a space in a scanf format
      // matches any run of blanks.
      if (sep == ' ') {
        while (i < s.size() && is_space(s[i])) ++i;
      } else {
        if (i >= s.size() || s[i] != sep) return n;
        ++i;
      }
    }
    while (i < s.size() && is_space(s[i])) ++i;
    size_t width = 2;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      negative = s[i] == '-';
      ++i;
      // As in scanf, the sign counts toward the two-character width, so "-5" reads -5 and "-12"
      // reads only -1.
      --width;
    }
    int v = 0;
    size_t digits = 0;
    while (digits < width && i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0) return n;
    out[n] = negative ? -v : v;
  }
  return 6;
}

}  // namespace

uint64_t file_time_from_unix(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  return kFileTimeUnixEpoch + uint64_t(seconds) * kFileTimeTicksPerSecond;
}

uint64_t file_time_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // Nanoseconds divided by 100 give file-time ticks. A clock before 1970 is clamped to the Unix
  // epoch.
  int64_t ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
  if (ticks < 0) ticks = 0;
  return kFileTimeUnixEpoch + uint64_t(ticks);
}

std::string format_stored_time(uint64_t file_time) {
  // Seconds relative to 1970 (negative before it).
  int64_t secs = int64_t(file_time / kFileTimeTicksPerSecond) - int64_t(kFileTimeUnixEpoch / kFileTimeTicksPerSecond);
  // Division rounds toward minus infinity here, so `rest` is always 0..86399, even for times
  // before 1970.
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t rest = secs - days * 86400;
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  // Because rest is below 86400, the hour is at most 23, and the extra % 100 does not change it.
  const unsigned yy = unsigned(y % 100), rs = unsigned(rest);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%02u %02u:%02u:%02u", yy % 100, m % 100, d % 100, rs / 3600 % 100,
                rs / 60 % 60, rs % 60);
  return buf;
}

uint64_t parse_stored_time(std::string_view text) {
  int v[6] = {};
  if (scan_six(text, v) != 6) return 0;
  const int yy = v[0], mon = v[1], day = v[2], hour = v[3], min = v[4], sec = v[5];
  if (yy < 0 || yy > 99 || mon < 1 || mon > 12) return 0;
  const int64_t year = 2000 + yy;
  // days_in_month checks for leap years, so "24/02/29 12:00:00" is accepted and "23/02/29
  // 12:00:00" gives 0.
  if (day < 1 || unsigned(day) > days_in_month(year, unsigned(mon))) return 0;
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59) return 0;
  int64_t secs = days_from_civil(year, unsigned(mon), unsigned(day)) * 86400 + hour * 3600 + min * 60 + sec;
  return file_time_from_unix(secs);
}

}  // namespace olm
