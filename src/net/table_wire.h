// What the distributed node table puts on the wire and how it measures closeness: the message
// types, the 40-byte node entry, XOR distance and buckets, and the keys of a user name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/node_id.h"

namespace olm {

// Table message types (first word of a MSG_TABLE body).
enum TableMessageType : uint32_t {
  PING = 1,
  FIND_NODE = 2,
  STORE = 3,
  FIND_VALUE = 4,
  PONG = 0x80000001u,
  NODES = 0x80000002u,
  STORED = 0x80000003u,
  VALUE = 0x80000004u,
  VALUE_NODES = 0x80000005u,
};

constexpr size_t kBucketCount = 256;
constexpr size_t kBucketSize = 20;
constexpr size_t kReplacementSlots = 10;
constexpr size_t kLookupCandidates = 20;
constexpr size_t kClosestSize = 3;
constexpr size_t kNodeEntryBytes = 40;
constexpr size_t kTableMaxBody = 8136;

using TableKey = std::array<uint8_t, 32>;

// 40-byte wire form of a node entry: NodeId, IPv4 address, port, two bytes of padding.
void write_node_entry(uint8_t* out, const PeerAddress& node);
PeerAddress read_node_entry(const uint8_t* in);
// The entries of a NODES or VALUE_NODES body (count, then the entries); false when the body is
// shorter than its count says.
bool read_node_list(const uint8_t* body, size_t len, std::vector<PeerAddress>& out);

// Distance helpers. The identifier is a 256-bit number, word 0 most significant.
NodeId node_distance(const NodeId& a, const NodeId& b);
// <0, 0, >0 as distance(a, t) is less than, equal to or greater than distance(b, t).
int compare_distance(const NodeId& a, const NodeId& b, const NodeId& t);
// Bit position (255..0) of the highest set bit of a ^ b; -1 when they are equal.
int bucket_index(const NodeId& own, const NodeId& id);

// The texts whose hashes are the keys of a name: the first and the second word (each only when a
// space follows it), the rest after the last of those cuts when not empty, and the whole name.
std::vector<std::u16string_view> name_key_texts(std::u16string_view name);
// digest256 of a text's UTF-16LE bytes, as 32 bytes (words least significant byte first).
TableKey text_key(std::u16string_view text);
std::vector<TableKey> name_keys(std::u16string_view name);
NodeId key_as_id(const TableKey& key);

}  // namespace olm
