/*
 * Keeps an INI document as a vector of raw lines and edits only the lines it must, so comments,
 * spacing and line order survive a rewrite. Loading and parsing split the text into lines and note
 * the byte-order mark and line ending; locate finds a key's line, which find, get_string and
 * get_int read and set_string rewrites or inserts; text and save join the lines back together.
 * Every discarded line or buffer passes through the optional scrub function first. Free helpers
 * measure UTF-8 text in UTF-16 units and parse leading integers.
 */
#include "platform/ini_file.h"

#include "platform/atomic_file.h"

namespace olm {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The name of a section header line, or empty optional when the line is no header.
std::optional<std::string_view> section_name(std::string_view line) {
  std::string_view t = trim(line);
  if (t.empty() || t.front() != '[') return std::nullopt;
  t.remove_prefix(1);
  // A header without a closing ']' still counts, with the rest of the line as its name: "[abc"
  // gives "abc".
  size_t close = t.find(']');
  if (close != std::string_view::npos) t = t.substr(0, close);
  return trim(t);
}

bool is_comment_or_blank(std::string_view line) {
  std::string_view t = trim(line);
  return t.empty() || t.front() == ';';
}

// Length of the valid UTF-8 sequence starting at s[i], 0 when there is none.
size_t utf8_sequence(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  // Lead bytes C0, C1 and F5 to FF fail below, and the tightened second-byte ranges reject
  // overlong forms, surrogates (ED A0 to BF) and code points above U+10FFFF (F4 90 and up).
  uint8_t c = b(i);
  if (c < 0x80) return 1;
  size_t len;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence that runs past the end of the text is invalid rather than read out of bounds.
  if (i + len > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return len;
}

}  // namespace

size_t utf16_units(std::string_view utf8) {
  size_t units = 0;
  for (size_t i = 0; i < utf8.size();) {
    size_t n = utf8_sequence(utf8, i);
    // Four-byte sequences become surrogate pairs, hence 2 units; an invalid byte counts 1 and
    // moves on by 1. "é😀" is 6 bytes and 3 units.
    units += (n == 4) ? 2 : 1;
    i += n ? n : 1;
  }
  return units;
}

std::string_view cut_to_utf16_units(std::string_view utf8, size_t max_units) {
  size_t units = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    size_t n = utf8_sequence(utf8, i);
    size_t u = (n == 4) ? 2 : 1;
    // The character that would pass the limit is left out whole: with max_units 2, "a😀" gives "a",
    // because 1 + 2 > 2.
    if (units + u > max_units) break;
    units += u;
    i += n ? n : 1;
  }
  return utf8.substr(0, i);
}

int32_t leading_int(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && kBlanks.find(text[i]) != std::string_view::npos) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint32_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10u + uint32_t(text[i] - '0');
  // Unsigned arithmetic wraps instead of overflowing, so negation is 0 minus the magnitude: "-5x"
  // reads 5, becomes 2^32 - 5, and casts back to -5; "4294967297" wraps to 1.
  if (negative) v = 0u - v;
  return static_cast<int32_t>(v);
}

IniFile::~IniFile() {
  // Every line passes through drop so that any secret it held is scrubbed before the memory is
  // freed.
  for (std::string& line : lines_) drop(line);
}

void IniFile::drop(std::string& s) const {
  if (scrub_ && !s.empty()) scrub_(reinterpret_cast<uint8_t*>(s.data()), s.size());
  s.clear();
}

bool IniFile::load(const std::filesystem::path& path) {
  auto bytes = read_file_bounded(path, kMaxFileBytes);
  if (!bytes) {
    // A failed load still empties the document, so the caller is left with no data from an earlier
    // file.
    parse({});
    return false;
  }
  parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  // The raw bytes also held the whole file, so they are scrubbed once the lines have been copied
  // out.
  if (scrub_ && !bytes->empty()) scrub_(bytes->data(), bytes->size());
  return true;
}

void IniFile::parse(std::string_view text) {
  for (std::string& line : lines_) drop(line);
  lines_.clear();
  bom_ = text.substr(0, 3) == "\xEF\xBB\xBF";
  if (bom_) text.remove_prefix(3);
  size_t first_nl = text.find('\n');
  // Only the first line decides the line ending that text() writes for every line.
  crlf_ = first_nl != std::string_view::npos && first_nl > 0 && text[first_nl - 1] == '\r';
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.emplace_back(line);
    // A trailing line feed ends the loop with text empty, so "a\nb\n" gives two lines, not a third
    // empty one; text() then writes each line with an ending, and a file without a final newline
    // gains one.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

std::string IniFile::text() const {
  std::string out = bom_ ? "\xEF\xBB\xBF" : "";
  const char* eol = crlf_ ? "\r\n" : "\n";
  for (const std::string& line : lines_) {
    out += line;
    out += eol;
  }
  return out;
}

bool IniFile::save(const std::filesystem::path& path) const {
  std::string out = text();
  bool ok = write_file_atomically(path, out, 0600);
  drop(out);
  return ok;
}

std::optional<IniFile::KeyPos> IniFile::locate(std::string_view section, std::string_view key) const {
  bool in_section = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::string_view line = lines_[i];
    if (auto name = section_name(line)) {
      // Each later header with the same name opens the section again, so keys in a repeated
      // section are found too; the first match in file order wins.
      in_section = same_name(*name, section);
      continue;
    }
    if (!in_section || is_comment_or_blank(line)) continue;
    size_t eq = line.find('=');
    // A line without '=' is compared as a whole, so a bare "key" line matches and reads as an
    // empty value.
    if (same_name(trim(line.substr(0, eq)), key))
      return KeyPos{i, eq == std::string_view::npos ? std::string_view::npos : eq + 1};
  }
  return std::nullopt;
}

std::optional<std::string> IniFile::find(std::string_view section, std::string_view key) const {
  auto pos = locate(section, key);
  if (!pos) return std::nullopt;
  if (pos->value_begin == std::string_view::npos) return std::string();
  std::string_view v = trim(std::string_view(lines_[pos->line]).substr(pos->value_begin));
  // Only one pair of matching outer quotes is removed; "'x'" gives x and "\"x'" stays as it is.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return std::string(v);
}

std::string IniFile::get_string(std::string_view section, std::string_view key, std::string_view def,
                                size_t max_units) const {
  std::optional<std::string> v = find(section, key);
  std::string_view src = v ? std::string_view(*v) : def;
  src = src.substr(0, src.find('\0'));
  std::string out(cut_to_utf16_units(src, max_units));
  if (v) drop(*v);
  return out;
}

int32_t IniFile::get_int(std::string_view section, std::string_view key, int32_t def) const {
  std::optional<std::string> v = find(section, key);
  // An empty value falls back to def, but a non-numeric one such as "abc" reads as 0.
  if (!v || v->empty()) return def;
  return leading_int(*v);
}

void IniFile::set_string(std::string_view section, std::string_view key, std::string_view raw) {
  // The two-character view includes the NUL, so either a line feed or a NUL cuts the value.
  raw = raw.substr(0, raw.find_first_of(std::string_view("\n\0", 2)));
  if (raw.size() > kMaxValueBytes) raw = raw.substr(0, kMaxValueBytes);
  // A value that reading would change (blanks at either end, or enclosed in matching quotes) is
  // written in quotes, which reading removes again.
  const bool quoted = !raw.empty() && (kBlanks.find(raw.front()) != std::string_view::npos ||
                                       kBlanks.find(raw.back()) != std::string_view::npos ||
                                       (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') &&
                                        raw.back() == raw.front()));
  std::string value = quoted ? "\"" + std::string(raw) + "\"" : std::string(raw);
  if (auto pos = locate(section, key)) {
    std::string& line = lines_[pos->line];
    std::string updated;
    if (pos->value_begin == std::string::npos) {
      updated = std::string(trim(line)) + "=";
    } else {
      // Keep the key's spelling and the blanks around '='.
      size_t keep = line.find_first_not_of(" \t", pos->value_begin);
      // For "Name = old", value_begin is 6 and keep is 7, so "Name = " is kept and the new value
      // follows it.
      updated = line.substr(0, keep == std::string::npos ? pos->value_begin : keep);
    }
    updated += value;
    drop(line);
    drop(value);
    line = std::move(updated);
    return;
  }
  std::string entry = std::string(key) + "=" + value;
  drop(value);
  // Append to the first section of that name, after its last entry.
  bool in_section = false;
  std::optional<size_t> insert_at;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (auto name = section_name(lines_[i])) {
      // Only the first section with that name is used; reaching the next header after it stops the
      // search.
      if (insert_at) break;
      in_section = same_name(*name, section);
      if (in_section) insert_at = i + 1;
      continue;
    }
    // Comment lines count as entries here, so a new key goes after the last non-blank line of the
    // section, or straight after the header when the section has none.
    if (in_section && !trim(lines_[i]).empty()) insert_at = i + 1;
  }
  if (insert_at) {
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*insert_at), std::move(entry));
    return;
  }
  // With no such section, the header and the entry go to the end of the file.
  lines_.push_back("[" + std::string(section) + "]");
  lines_.push_back(std::move(entry));
}

void IniFile::set_int(std::string_view section, std::string_view key, int32_t value) {
  set_string(section, key, std::to_string(value));
}

}  // namespace olm
