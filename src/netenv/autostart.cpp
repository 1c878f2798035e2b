/*
 * Builds and installs an XDG autostart entry for this program. autostart_entry_text checks the
 * program path with is_plain_utf8 and wraps it with quote_exec_argument into the entry's text.
 * Autostart::apply then either writes that text atomically to the entry file, creating its folder
 * first, or deletes the file. of_program pairs default_entry_file with running_program_path.
 */
#include "netenv/autostart.h"

#include <system_error>

#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace olm {

namespace {

constexpr const char* kEntryName = "olm-telephone.desktop";
// The owner may read and write; everyone else may only read.
constexpr mode_t kEntryMode = 0644;

// Well-formed UTF-8 without control characters.
bool is_plain_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    // Rejects C0 controls and DEL, so a newline can never end the Exec line early.
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t more;
    uint32_t code;
    if ((c & 0xE0) == 0xC0) {
      more = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // i + more is the index of the last continuation byte, so it must lie inside the text.
    if (i + more >= text.size()) return false;  // cut short
    for (size_t k = 1; k <= more; ++k) {
      auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      code = (code << 6) | (t & 0x3F);
    }
    // Indexed by the number of continuation bytes, this rejects overlong forms: C0 80 decodes to
    // 0, which is below 0x80.
    static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    if (code >= 0x80 && code < 0xA0) return false;  // C1 control characters
    i += more + 1;
  }
  return true;
}

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        quoted += '\\';
        quoted += c;
        break;
      case '\\':
        quoted += "\\\\";  // a quoted backslash
        break;
      case '%':
        quoted += "%%";  // not a field code
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  // The Exec value is a string value: each backslash is written twice once more.
  std::string value;
  // Example: the argument a\b becomes "a\\b" after the first loop and "a\\\\b" here, so one
  // backslash turns into four, while a percent sign stays %%.
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::optional<std::string> autostart_entry_text(const std::filesystem::path& program) {
  const std::string& path = program.native();
  if (!program.is_absolute() || !is_plain_utf8(path)) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=OLM Telephone\n"
         "Comment=Encrypted peer-to-peer telephone\n"
         "Exec=" +
         quote_exec_argument(path) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Autostart Autostart::of_program() { return Autostart(default_entry_file(), running_program_path()); }

std::filesystem::path Autostart::default_entry_file() {
  std::filesystem::path config = user_config_folder();
  if (config.empty()) return {};
  return config / "autostart" / kEntryName;
}

bool Autostart::apply(bool on) {
  // An empty entry file, which default_entry_file gives without a config folder, makes both on and
  // off fail.
  if (entry_file_.empty()) return false;
  std::error_code ec;
  if (!on) {
    // A missing file sets no error code, so turning off an entry that is already absent still
    // succeeds.
    std::filesystem::remove(entry_file_, ec);
    return !ec;
  }
  std::optional<std::string> text = autostart_entry_text(program_);
  if (!text) return false;
  std::filesystem::create_directories(entry_file_.parent_path(), ec);
  if (ec) return false;
  return write_file_atomically(entry_file_, *text, kEntryMode);
}

}  // namespace olm
