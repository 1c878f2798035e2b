// Reading and writing the stored list files with pugixml: bounded reads, the common output form
// (version 1.0 declaration, UTF-8 without byte-order mark, tab indentation), atomic replacement
// with mode 0600, and the address attributes "ip", "port" and "id" that every list shares.
#pragma once

#include <filesystem>
#include <optional>
#include <pugixml.hpp>
#include <string>

#include "base/node_id.h"

namespace olm {

// Parses the file with pugixml's default options and encoding detection; false when it is
// missing, larger than kMaxStoredFileBytes or malformed.
bool load_stored_document(const std::filesystem::path& path, pugi::xml_document& doc);
// Writes the document in the common output form, replacing the file atomically (mode 0600).
bool save_stored_document(const std::filesystem::path& path, const pugi::xml_document& doc);
// The document text in the common output form.
std::string stored_document_text(const pugi::xml_document& doc);

// Reads "ip", "port" or "id" into `address`; false when the attribute is none of them.
bool read_stored_address(const pugi::xml_attribute& a, PeerAddress& address);
// Appends "ip", "port" and "id", in that order.
void write_stored_address(pugi::xml_node& node, const PeerAddress& address);

// A text attribute as UTF-16; absent when it is longer than kMaxStoredTextBytes.
std::optional<std::u16string> read_stored_text(const pugi::xml_attribute& a);
// Appends the attribute when the text is present.
void write_stored_text(pugi::xml_node& node, const char* name, const std::optional<std::u16string>& text);

}  // namespace olm
