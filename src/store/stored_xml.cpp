/*
 * Wraps pugixml for the stored list files. Loading reads the file with a size limit and then
 * parses it from memory. Saving serialises into a string through StringWriter and hands that
 * string to an atomic write. The address and text helpers let each list read and write its
 * attributes one at a time.
 */
#include "store/stored_xml.h"

#include <cstring>
#include <string_view>

#include "platform/atomic_file.h"
#include "store/stored_fields.h"
#include "base/utf16_text.h"

namespace olm {

namespace {

struct StringWriter final : pugi::xml_writer {
  std::string out;
  // pugixml calls this repeatedly with pieces of the output; the pieces are appended in order.
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

bool named(const pugi::xml_attribute& a, const char* name) { return std::strcmp(a.name(), name) == 0; }

}  // namespace

bool load_stored_document(const std::filesystem::path& path, pugi::xml_document& doc) {
  auto bytes = read_file_bounded(path, kMaxStoredFileBytes);
  if (!bytes) return false;
  // The buffer is parsed with pugixml's default options and encoding detection; the result
  // converts to false on any parse error.
  return static_cast<bool>(doc.load_buffer(bytes->data(), bytes->size()));
}

std::string stored_document_text(const pugi::xml_document& doc) {
  StringWriter w;
  // The tab is the indent for each nesting level. format_default also writes the declaration and
  // one element per line.
  doc.save(w, "\t", pugi::format_default, pugi::encoding_utf8);
  return std::move(w.out);
}

bool save_stored_document(const std::filesystem::path& path, const pugi::xml_document& doc) {
  return write_file_atomically(path, stored_document_text(doc), 0600);
}

bool read_stored_address(const pugi::xml_attribute& a, PeerAddress& address) {
  // Only the matching field of `address` changes, so the three attributes may come in any order
  // and any that are missing keep their prior value.
  if (named(a, "ip")) {
    address.ip = parse_stored_ip(a.value());
  } else if (named(a, "port")) {
    address.port = parse_stored_port(a.value());
  } else if (named(a, "id")) {
    address.id = parse_stored_node_id(a.value());
  } else {
    return false;
  }
  return true;
}

void write_stored_address(pugi::xml_node& node, const PeerAddress& address) {
  node.append_attribute("ip").set_value(address.ip_text().c_str());
  node.append_attribute("port").set_value(format_stored_port(address.port).c_str());
  node.append_attribute("id").set_value(address.id.text().c_str());
}

std::optional<std::u16string> read_stored_text(const pugi::xml_attribute& a) {
  std::string_view v = a.value();
  // The limit applies to the UTF-8 byte length before conversion, not to the number of UTF-16
  // units.
  if (v.size() > kMaxStoredTextBytes) return std::nullopt;
  return utf8_to_utf16(v);
}

void write_stored_text(pugi::xml_node& node, const char* name, const std::optional<std::u16string>& text) {
  // An absent text writes no attribute, so it reads back as absent. A present but empty text
  // writes an empty attribute.
  if (text) node.append_attribute(name).set_value(utf16_to_utf8(*text).c_str());
}

}  // namespace olm
