/*
 * Turns peer-supplied UTF-16LE names into printable UTF-8. Cuts log lines by character count, not
 * byte count, before they are logged under "Network".
 */
#include "net/log_text.h"

#include "base/byte_order.h"
#include "platform/log.h"
#include "base/utf16_text.h"

namespace olm {

std::string name_for_log(const uint8_t* p, size_t len) {
  // len / 2 drops an odd last byte.
  std::u16string text(len / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = char16_t(load_le16(p + 2 * i));
    // Replaced: C0 controls, DEL, C1 controls, and the line and paragraph separators.
    if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029) u = u'?';
    text[i] = u;
  }
  return utf16_to_utf8(text);  // unpaired surrogates become U+FFFD there
}

std::string cut_log_line(const std::string& line) {
  size_t chars = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    // Only lead bytes are counted. The cut falls on the lead byte of character 201, so no UTF-8
    // sequence is split.
    if ((uint8_t(line[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == kMaxLogLineChars) return line.substr(0, i);
    ++chars;
  }
  return line;
}

void log_network(const std::string& line) { log("Network", cut_log_line(line)); }

}  // namespace olm
