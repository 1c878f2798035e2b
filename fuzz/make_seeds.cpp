// Writes the seed corpus of every fuzz target: make_seeds <folder> creates <folder>/<target>/ with
// well-formed inputs made by the project's own writers (real key pairs, sealed payloads, saved
// lists and settings), so that mutations start from messages and files that pass their checks.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/datagram_cipher.h"
#include "crypto/key_record.h"
#include "crypto/random_pool.h"
#include "fuzz_support.h"
#include "identity/file_signature.h"
#include "identity/key_file.h"
#include "identity/password_source.h"
#include "identity/session_agreement.h"
#include "net/node_cache.h"
#include "net/node_table.h"
#include "net/packet_header.h"
#include "store/settings.h"
#include "store/stored_lists.h"

using namespace olm;
using namespace olm::fuzz;
using Bytes = std::vector<uint8_t>;

namespace {

// The output folder from the command line; every put writes below it.
std::filesystem::path root;

// Creates root/target when it is absent and truncates any file of that name, so running make_seeds
// again replaces each seed instead of appending to it.
void put(const std::string& target, const std::string& name, const Bytes& bytes) {
  const auto dir = root / target;
  std::filesystem::create_directories(dir);
  std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Copies the characters as bytes with no terminating zero.
void put(const std::string& target, const std::string& name, const std::string& text) {
  put(target, name, Bytes(text.begin(), text.end()));
}

// Takes the left operand by value, so chains such as header + body leave their parts untouched.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Least significant byte first, the order split_records also uses for lengths: le32(5) gives {5,
// 0, 0, 0}.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes id_bytes(const NodeId& id) {
  Bytes b(kNodeIdBytes);
  id.write(b.data());
  return b;
}

// Builds the node identifier from the first eight words of the key record's fingerprint, as Peer
// in node_fuzz does, so seeds name Carol the way a node would.
NodeId id_of(const KeyPair& k) {
  NodeId id;
  for (int i = 0; i < 8; ++i) id.w[i] = k.record.fingerprint[i];
  return id;
}

Bytes header(const NodeId& sender, uint8_t type, uint8_t count = 0, uint8_t index = 0) {
  Bytes b(kHeaderBytes);
  write_header(b.data(), sender, type, count, index, false);
  return b;
}

// Each char16_t becomes two bytes, low byte first: u"Al" gives four bytes.
Bytes utf16(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) b.push_back(uint8_t(c)), b.push_back(uint8_t(c >> 8));
  return b;
}

// Supplies kPassword without its terminating zero, the length the key pairs were protected with,
// so sign_file can unlock Carol's key.
struct Pw : PasswordSource {
  size_t password_get(uint8_t* dst) override {
    std::memcpy(dst, kPassword, sizeof kPassword - 1);
    return sizeof kPassword - 1;
  }
};

// A table message is a four-byte type followed by its body.
Bytes table_message(uint32_t type, const Bytes& rest = {}) { return le32(type) + rest; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <folder>\n");
    return 2;
  }
  root = argv[1];
  // Passed with length sizeof kPassword - 1 below, leaving out the terminating zero.
  const auto* pw = reinterpret_cast<const uint8_t*>(kPassword);
  const KeyPair& carol = key_pair(u"Carol");
  const KeyPair& dave = key_pair(u"Dave");
  const NodeId carol_id = id_of(carol);

  // A genuine request (Carol's) and Dave's response to it.
  SessionInitiator initiator;
  Bytes request(kSessionRequestBytes), response(kSessionResponseBytes);
  initiator.build_request(request.data(), request.size(), carol, pw, sizeof kPassword - 1);
  SessionResponder responder;
  // Dave answers Carol's own request, so the response belongs to that request.
  responder.answer_request(response.data(), response.size(), request.data(), request.size(), dave, pw,
                           sizeof kPassword - 1);
  // The session target reads the first byte as the side: an even byte means request and an odd one
  // means response.
  put("session", "request", Bytes{0} + request);
  put("session", "response", Bytes{1} + response);
  put("session", "short", Bytes{0, 1, 2, 3});

  // Fragments of a message; records for the node and the reassembly.
  auto fragments = [](const Bytes& msg, uint8_t type, const NodeId& sender) {
    std::vector<Bytes> out;
    // Rounds up: a message one byte longer than two fragments gives count 3, and its last fragment
    // holds that one byte.
    const size_t count = (msg.size() + kFragmentBytes - 1) / kFragmentBytes;
    for (size_t i = 0; i < count; ++i) {
      const size_t n = std::min(kFragmentBytes, msg.size() - i * kFragmentBytes);
      out.push_back(header(sender, type, uint8_t(count), uint8_t(i)) +
                    Bytes(msg.begin() + long(i * kFragmentBytes), msg.begin() + long(i * kFragmentBytes + n)));
    }
    return out;
  };
  {
    Bytes seed;
    // Kind 0 arrives at the node as a datagram from a stranger's address.
    for (const Bytes& f : fragments(request, SESSION_REQUEST, carol_id))
      append_record(seed, 0, f);
    put("node", "stranger-request", seed);
    Bytes resp;
    // With kind 1, the node target writes Bob's identifier over the first kNodeIdBytes bytes and
    // sends from a stranger's address.
    for (const Bytes& f : fragments(response, SESSION_RESPONSE, carol_id)) append_record(resp, 1, f);
    put("node", "forged-response", resp);
  }
  {
    Bytes seed;
    // Kinds 0, 1 and 2 cover a stranger, Bob's identifier from a stranger's address, and Bob's own
    // address.
    append_record(seed, 0, header(carol_id, PROBE));
    append_record(seed, 1, header(carol_id, PROBE));
    append_record(seed, 2, header(carol_id, PROBE_REPLY));
    append_record(seed, 1, header(carol_id, SESSION_REQUEST, 1, 0) + Bytes{0x42});
    append_record(seed, 2, header(carol_id, SECURED) + Bytes(40, 7));
    append_record(seed, 0, Bytes(20, 1));
    put("node", "forged", seed);
  }
  {
    Bytes seed;
    // Kind 3 has Bob send a secured message whose inner type is the first byte % 4. Here that is
    // type 0 carrying a table PING, then a FIND_NODE.
    append_record(seed, 3, Bytes{0} + table_message(PING));
    append_record(seed, 3, Bytes{0} + table_message(FIND_NODE, id_bytes(carol_id)));
    append_record(seed, 3, Bytes{1} + le32(0) + le32(0));
    append_record(seed, 3, Bytes{1} + le32(5) + Bytes{1, 2, 3});
    append_record(seed, 3, Bytes{2} + le32(1) + Bytes(16, 9));
    // Kind 4 is a user search, with the name given as UTF-16 bytes.
    append_record(seed, 4, utf16(u"Al"));
    append_record(seed, 4, utf16(u"Bob"));
    put("node", "secured", seed);
  }

  {
    Bytes msg(1000);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = uint8_t(i * 7);
    Bytes seed;
    // The kind is the fragment index, and the leading data byte 3 is the count. Fragments arrive
    // out of order and index 1 comes twice, so rewriting a slot is tested too.
    for (uint8_t i : {2, 0, 1, 1}) {
      const size_t n = std::min(kFragmentBytes, msg.size() - i * kFragmentBytes);
      append_record(seed, i, Bytes{3} + Bytes(msg.begin() + i * long(kFragmentBytes), msg.begin() + long(i * kFragmentBytes + n)));
    }
    put("reassembly", "three", seed);
  }

  {
    // Uses the same key block the secured target's receiver uses, so these sealed payloads open
    // there.
    DatagramCipher sender;
    sender.init(kSecuredKeyBlock);
    for (size_t len : {1, 5, 328}) {
      // The sealed size is the plaintext plus overhead, the size the secured target expects seal
      // to return.
      Bytes plain(len, 0x5A), sealed(len + DatagramCipher::overhead);
      sender.seal(sealed.data(), sealed.size(), plain.data(), plain.size());
      // An even first byte sends the rest down the open path.
      put("secured", "sealed-" + std::to_string(len), Bytes{0} + sealed);
    }
    // An odd first byte makes the target seal these bytes and open them again.
    put("secured", "plain", Bytes{1} + Bytes{'v', 'o', 'i', 'c', 'e'});
  }

  {
    // Only the first word is set and the rest stay zero.
    NodeId key{};
    key.w[0] = 0x12345678;
    Bytes entry(kNodeEntryBytes);
    write_node_entry(entry.data(), PeerAddress{carol_id, 0x0A000005, 31265});
    Bytes seed;
    // Kinds 0 to 8 pick nine different senders in the table target (kind % 16), one for each
    // message type.
    append_record(seed, 0, table_message(PING));
    append_record(seed, 1, table_message(FIND_NODE, id_bytes(carol_id)));
    append_record(seed, 2, table_message(STORE, id_bytes(key) + id_bytes(carol_id)));
    append_record(seed, 3, table_message(FIND_VALUE, id_bytes(key)));
    // The count 2 matches the two entries that follow.
    append_record(seed, 4, table_message(NODES, le32(2) + entry + entry));
    append_record(seed, 5, table_message(VALUE, id_bytes(key) + id_bytes(carol_id)));
    append_record(seed, 6, table_message(VALUE_NODES, le32(1) + entry));
    append_record(seed, 7, table_message(PONG));
    append_record(seed, 8, table_message(STORED));
    put("table", "every-type", seed);
  }

  // The XML stores, as the program writes them.
  const auto scratch = scratch_folder();
  {
    StoredLists lists;
    lists.add_contact(PeerAddress{carol_id, 0x0A000005, 31265}, u"Carol", u"Carol Announced", 1);
    // Covers a contact with no optional name and a name outside ASCII.
    lists.add_contact(PeerAddress{id_of(dave), 0x7F000001, 1}, std::nullopt, u"Ďávé", 0);
    lists.add_download(PeerAddress{carol_id, 0x0A000005, 31265}, u"/home/u/file.bin", u"Carol", 133000000000000000ull);
    lists.add_download(PeerAddress{id_of(dave), 1, 2}, std::nullopt, u"Dave", 133000000000000001ull);
    lists.save_contacts(scratch / "likes.xml");
    lists.save_downloads(scratch / "downloads.xml");
    put("contacts", "saved", read_whole(scratch / "likes.xml"));
    put("downloads", "saved", read_whole(scratch / "downloads.xml"));
    // The self-closing form, which the writer may not produce.
    put("contacts", "empty", std::string("<?xml version=\"1.0\"?>\n<likes/>\n"));
  }
  {
    put("node_cache", "default", default_node_cache_document());
    StoredLists lists;
    struct NoDns : DnsResolver {
      std::optional<uint32_t> resolve_a(std::string_view) override { return std::nullopt; }
    } dns;
    // The clock returns the same time as kNow in node_cache_fuzz, so saved times agree with that
    // target.
    NodeCache cache(lists, dns, [] { return 133000000000000000ull; });
    cache.record_heard(PeerAddress{carol_id, 0x0A000005, 31265});
    cache.record_heard(PeerAddress{id_of(dave), 0x0A000006, 31266});
    cache.save(scratch / "user.xml");
    put("node_cache", "saved", read_whole(scratch / "user.xml"));
  }

  {
    Bytes file(kKeyFileBytes);
    key_file_bytes(file.data(), carol.record, carol.priv);
    put("key_file", "carol", file);
  }
  {
    const auto content = scratch / "signed.xml";
    // operator<< stops at the terminating zero, so the file holds sizeof kSignedContent - 1 bytes,
    // the same content the signature target writes.
    std::ofstream(content, std::ios::binary) << kSignedContent;
    Pw passwords;
    sign_file(content, carol, passwords);
    Bytes record(kKeyRecordBytes);
    key_record_to_wire(record.data(), carol.record);
    // The signer's wire record comes first and the signature file follows, the layout
    // signature_fuzz splits at kKeyRecordBytes.
    put("signature", "carol", record + read_whole(signature_path(content)));
  }

  {
    Settings s = Settings::defaults("/home/user/.local/share/olm-telephone");
    // Spaces and quotes in values exercise quoting on save.
    s.microphone = " USB \"Mic\" ";
    s.key_file = "/home/user/keys/'olm'.key";
    const SettingsLocation where{scratch / "olm.set", scratch};
    save_settings(s, where, {});
    put("settings", "saved", read_whole(where.file));
    // Written by hand with CRLF line ends, a quoted value holding a lone CR, a differently cased
    // section name and a malformed number, input the writer would not produce.
    put("settings", "odd", std::string("\xEF\xBB\xBF[Files]\r\nKey = \"/a\rb\" \r\n[audio]\r\nVolume=-7x\r\n"
                                       "[Password]\r\nRemember=1\r\nPass=0A1B\r\n"));
  }
  std::printf("seeds written to %s\n", root.c_str());
  return 0;
}
