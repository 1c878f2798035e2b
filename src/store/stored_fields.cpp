/*
 * Parses the text attributes of stored records the way the scanf formats in the header would.
 * scan_decimal reads one signed decimal number and advances a shared index, and the address parser
 * reuses that index across its four dotted parts. All three parsers ignore any text after the last
 * number they read.
 */
#include "store/stored_fields.h"

namespace olm {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a decimal number as "%d" does (blanks, sign, digits). The value saturates at a bound far
// above any field's range; false when there are no digits.
bool scan_decimal(std::string_view s, size_t& i, int64_t& out) {
  while (i < s.size() && is_space(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  size_t start = i;
  int64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // Once v reaches 2^40, further digits are consumed but not added. A long run such as twenty
    // nines therefore stays huge and fails the callers' range checks instead of wrapping.
    if (v < (int64_t(1) << 40)) v = v * 10 + (s[i] - '0');
    ++i;
  }
  if (i == start) return false;
  out = negative ? -v : v;
  return true;
}

}  // namespace

uint32_t parse_stored_ip(std::string_view text) {
  size_t i = 0;
  uint32_t ip = 0;
  for (int n = 0; n < 4; ++n) {
    if (n > 0) {
      if (i >= text.size() || text[i] != '.') return 0;
      ++i;
    }
    int64_t v;
    if (!scan_decimal(text, i, v) || v < 0 || v > 255) return 0;
    ip = (ip << 8) | uint32_t(v);
  }
  return ip;
}

uint16_t parse_stored_port(std::string_view text) {
  size_t i = 0;
  int64_t v;
  // Only the leading number counts: "8080abc" gives 8080 and "70000" gives 0.
  if (!scan_decimal(text, i, v) || v < 0 || v > 65535) return 0;
  return uint16_t(v);
}

NodeId parse_stored_node_id(std::string_view text) {
  NodeId id;
  size_t i = 0;
  for (int n = 0; n < 8; ++n) {
    while (i < text.size() && is_space(text[i])) ++i;
    uint32_t w = 0;
    size_t digits = 0;
    // A word takes at most eight digits, so "123456789" puts 0x12345678 in word 0 and 0x9 in word
    // 1. The first character that is neither blank nor hexadecimal ends the whole read.
    for (int d; digits < 8 && i < text.size() && (d = hex_digit(text[i])) >= 0; ++i, ++digits) w = (w << 4) | uint32_t(d);
    if (digits == 0) break;
    id.w[size_t(n)] = w;
  }
  return id;
}

}  // namespace olm
