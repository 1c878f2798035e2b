/*
 * Encodes and decodes the 40-byte node entries and node lists of table messages, compares
 * identifiers by XOR distance, and derives the hash keys under which a user name is filed.
 * Distance and bucket work on the eight 32-bit words of a NodeId, word 0 most significant. Name
 * keys flow from name_key_texts through text_key into name_keys.
 */
#include "net/table_wire.h"

#include <bit>

#include "base/byte_order.h"
#include "crypto/wide_hash.h"

namespace olm {

// Bytes 0–31 hold the identifier, 32–35 the address and 36–37 the port, both little-endian; the
// two padding bytes are zeroed so every byte of the entry is defined.
void write_node_entry(uint8_t* out, const PeerAddress& node) {
  node.id.write(out);
  store_le32(out + 32, node.ip);
  store_le16(out + 36, node.port);
  out[38] = 0;
  out[39] = 0;
}

PeerAddress read_node_entry(const uint8_t* in) {
  PeerAddress a;
  a.id = NodeId::read(in);
  a.ip = load_le32(in + 32);
  a.port = load_le16(in + 36);
  return a;
}

bool read_node_list(const uint8_t* body, size_t len, std::vector<PeerAddress>& out) {
  if (len < 8) return false;
  const uint64_t count = load_le32(body + 4);
  // count comes from 32 bits, so the 64-bit product cannot overflow; a count of 3 needs len of at
  // least 128. Entries are appended to out, which is not cleared first.
  if (len < 8 + kNodeEntryBytes * count) return false;
  out.reserve(size_t(count));
  for (uint64_t i = 0; i < count; ++i) out.push_back(read_node_entry(body + 8 + kNodeEntryBytes * i));
  return true;
}

NodeId node_distance(const NodeId& a, const NodeId& b) {
  NodeId d;
  for (size_t i = 0; i < 8; ++i) d.w[i] = a.w[i] ^ b.w[i];
  return d;
}

int compare_distance(const NodeId& a, const NodeId& b, const NodeId& t) {
  for (size_t i = 0; i < 8; ++i) {
    uint32_t da = a.w[i] ^ t.w[i];
    uint32_t db = b.w[i] ^ t.w[i];
    if (da != db) return da < db ? -1 : 1;
  }
  return 0;
}

int bucket_index(const NodeId& own, const NodeId& id) {
  for (int i = 0; i < 8; ++i) {
    uint32_t d = own.w[size_t(i)] ^ id.w[size_t(i)];
    // A difference only in the lowest bit of word 7 gives 255 − (224 + 31) = 0; one in the top bit
    // of word 0 gives 255.
    if (d) return 255 - (i * 32 + std::countl_zero(d));
  }
  return -1;
}

std::vector<std::u16string_view> name_key_texts(std::u16string_view name) {
  std::vector<std::u16string_view> out;
  size_t pos = 0;
  // For "Ann Lee Smith" this yields "Ann", "Lee", "Smith" and the whole name; "Ann" yields "Ann"
  // twice, so keys can repeat; an empty name yields only itself.
  for (int word = 0; word < 2; ++word) {
    size_t start = name.find_first_not_of(u' ', pos);
    if (start == std::u16string_view::npos) break;
    size_t end = name.find(u' ', start);
    if (end == std::u16string_view::npos) break;  // the last word is not followed by a space: no cut
    out.push_back(name.substr(start, end - start));
    pos = end;
  }
  size_t rest = name.find_first_not_of(u' ', pos);
  if (rest != std::u16string_view::npos) out.push_back(name.substr(rest));
  out.push_back(name);
  return out;
}

TableKey text_key(std::u16string_view text) {
  std::vector<uint8_t> bytes(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) store_le16(bytes.data() + 2 * i, uint16_t(text[i]));
  uint32_t words[8];
  digest256_of_bytes(words, bytes.data(), bytes.size());
  TableKey key;
  store_le32_words(key.data(), words, 8);
  return key;
}

std::vector<TableKey> name_keys(std::u16string_view name) {
  std::vector<TableKey> keys;
  for (auto t : name_key_texts(name)) keys.push_back(text_key(t));
  return keys;
}

NodeId key_as_id(const TableKey& key) { return NodeId::read(key.data()); }

}  // namespace olm
