/*
 * Parses the text forms of node ids and dotted IPv4 addresses, and trims password text to a byte
 * limit. Each parser rejects the whole text when any one part is malformed.
 */
#include "app/texts.h"

#include <QStringList>

namespace olm {

std::optional<NodeId> parse_node_id(const QString& text) {
  // Runs of spaces count as one separator, so leading, trailing or doubled spaces still give eight
  // words.
  const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.size() != 8) return std::nullopt;
  NodeId id;
  for (int i = 0; i < 8; ++i) {
    bool ok = false;
    const QString& w = words[i];
    if (w.size() > 8) return std::nullopt;
    const uint value = w.toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    id.w[size_t(i)] = value;
  }
  return id;
}

uint32_t parse_ip(const QString& text) {
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 4) return 0;
  uint32_t ip = 0;
  for (const QString& p : parts) {
    bool ok = false;
    const uint v = p.toUInt(&ok, 10);
    if (!ok || v > 255) return 0;
    ip = (ip << 8) | v;
  }
  return ip;
}

std::string password_bytes(const QString& text, size_t max_bytes) {
  std::string bytes = text.toStdString();
  if (bytes.size() > max_bytes) {
    // bytes[cut] is the first byte dropped. While it is a continuation byte, the cut moves back to
    // the lead byte: with a limit of 127 and a two-byte character at 126-127, 126 bytes remain.
    size_t cut = max_bytes;
    while (cut > 0 && (uint8_t(bytes[cut]) & 0xC0) == 0x80) --cut;  // keep whole characters
    bytes.resize(cut);
  }
  return bytes;
}

}  // namespace olm
