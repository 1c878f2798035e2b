// A small INI file with the semantics of the classic profile functions:
//  - sections "[name]" hold "key=value" lines; section and key names compare case-insensitively
//    (ASCII), surrounding blanks of names and values are ignored, a value enclosed in matching
//    single or double quotes loses them;
//  - reading a missing key gives the caller's default; an integer reads an optional sign and the
//    leading decimal digits (0 when there are none, junk after them ignored), and an empty
//    integer value reads like a missing key;
//  - writing a key replaces its value in place and keeps every other line as it was; a new key is
//    appended at the end of its section, a new section at the end of the file.
// The whole file is held in memory: reads and writes work on that copy and save() replaces the file
// atomically (mode 0600). Text is UTF-8; a leading UTF-8 byte-order mark is kept aside and written
// back. Whatever a read gives, writing it and reading again gives the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olm {

class IniFile {
 public:
  // Fills a buffer with throw-away bytes; used to overwrite text that may hold a secret before the
  // memory is released (for example fast_random_bytes).
  using Scrub = size_t (*)(uint8_t*, size_t);

  // Files larger than this are not read.
  static constexpr size_t kMaxFileBytes = 1 << 20;
  // Longest value a write keeps (bytes); longer values are cut.
  static constexpr size_t kMaxValueBytes = 32 * 1024;

  explicit IniFile(Scrub scrub = nullptr) : scrub_(scrub) {}
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // Reads the file. False (and an empty document) when it is missing, unreadable or larger than
  // kMaxFileBytes.
  bool load(const std::filesystem::path& path);
  // Replaces the document with `text`.
  void parse(std::string_view text);
  // Writes the document to `path` atomically with mode 0600.
  bool save(const std::filesystem::path& path) const;
  std::string text() const;

  // The value (possibly empty), or `def` when the key is missing, cut to at most `max_units`
  // UTF-16 code units (a character is never split) and at the first NUL.
  std::string get_string(std::string_view section, std::string_view key, std::string_view def,
                         size_t max_units = SIZE_MAX) const;
  // The value read as a decimal integer (wrapping modulo 2^32), or `def` when the key is missing
  // or empty.
  int32_t get_int(std::string_view section, std::string_view key, int32_t def) const;
  // The raw value (after trimming and quote removal), empty optional when the key is missing.
  std::optional<std::string> find(std::string_view section, std::string_view key) const;

  // Writes a value. A line feed or NUL ends the value (the rest is dropped) so that a value can
  // never add lines of its own (a carriage return inside a line is kept, as reading keeps it);
  // values longer than kMaxValueBytes are cut. A value with blanks at either end or enclosed in
  // matching quotes is written in quotes, so that it reads back unchanged.
  void set_string(std::string_view section, std::string_view key, std::string_view value);
  void set_int(std::string_view section, std::string_view key, int32_t value);

 private:
  struct KeyPos {
    size_t line;
    size_t value_begin;  // offset of the text after '=' (or npos when the line has none)
  };
  std::optional<KeyPos> locate(std::string_view section, std::string_view key) const;
  void drop(std::string& s) const;

  std::vector<std::string> lines_;
  bool crlf_ = false;
  bool bom_ = false;
  Scrub scrub_;
};

// Number of UTF-16 code units that the UTF-8 text takes (a byte that is not part of a valid
// sequence counts as one unit).
size_t utf16_units(std::string_view utf8);
// The longest prefix of `utf8` taking at most `max_units` UTF-16 code units, never splitting a
// character.
std::string_view cut_to_utf16_units(std::string_view utf8, size_t max_units);

// The integer reading of the profile functions: blanks, an optional sign, leading decimal digits
// (wrapping modulo 2^32); 0 when there are no digits.
int32_t leading_int(std::string_view text);

}  // namespace olm
