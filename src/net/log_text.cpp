#include "net/log_text.h"

#include "platform/byte_order.h"
#include "platform/log.h"

namespace olm {

namespace {

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string name_for_log(const uint8_t* p, size_t len) {
  std::string out;
  const size_t units = len / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = load_le16(p + 2 * i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      uint32_t lo = load_le16(p + 2 * i + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u < 0xE000)
      u = 0xFFFD;
    else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029)
      u = '?';
    append_utf8(out, u);
  }
  return out;
}

std::string cut_log_line(const std::string& line) {
  size_t chars = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if ((uint8_t(line[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == kMaxLogLineChars) return line.substr(0, i);
    ++chars;
  }
  return line;
}

void log_network(const std::string& line) { log("Network", cut_log_line(line)); }

}  // namespace olm
