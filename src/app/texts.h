// Text at the GUI edge: the core's UTF-8 and UTF-16 strings to and from QString, and the fixed
// text forms of identifiers and addresses.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "base/node_id.h"

namespace olm {

inline QString qt_text(const std::string& utf8) { return QString::fromStdString(utf8); }
inline QString qt_text(const std::u16string& utf16) { return QString::fromStdU16String(utf16); }
inline std::u16string u16_text(const QString& s) { return s.toStdU16String(); }

// "%08X ..." eight words; nothing when the text does not read as eight hexadecimal words.
std::optional<NodeId> parse_node_id(const QString& text);
// "%d.%d.%d.%d"; 0 when the text does not read as four numbers.
uint32_t parse_ip(const QString& text);

// A password field's text as the bytes the key functions take: UTF-8, at most `max_bytes` bytes,
// never cut inside a character.
std::string password_bytes(const QString& text, size_t max_bytes = 127);

}  // namespace olm
