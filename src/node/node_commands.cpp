/*
 * Implements each olm-node subcommand as a function that returns the exit status. Network commands
 * open a NodeSession, which checks the password against the key and starts the Telephone, and then
 * poll with wait_until. wait_until checks a condition about every 5 ms until it holds, a deadline
 * passes or SIGINT/SIGTERM arrives. A peer given by identifier is first located through the node
 * table or a lookup, while one given by IP:PORT is used as it is. The HeadlessFrontEnd carries
 * events from the Telephone back to these polling loops.
 */
#include "node/node_commands.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <stop_token>
#include <thread>

#include "base/utf16_text.h"
#include "crypto/key_record.h"
#include "identity/key_file.h"
#include "identity/key_generation.h"
#include "identity/key_pair.h"
#include "net/node_table.h"
#include "net/udp_node.h"
#include "node/node_session.h"
#include "transfer/follow_transfer.h"
#include "transfer/transfer_engine.h"
#include "voice/call_session.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/ui_messages.h"

namespace olm {

namespace {

using Wall = std::chrono::steady_clock;

double ms_since(Wall::time_point t0) { return std::chrono::duration<double, std::milli>(Wall::now() - t0).count(); }

// 64 hexadecimal digits, with or without the spaces of the text form.
bool parse_node_id(const std::string& text, NodeId& id) {
  // Spaces anywhere are dropped, so both the spaced text form and a plain run of 64 digits are
  // accepted. Every 8 digits become one 32-bit word, most significant digit first; for example,
  // "0000000a" gives 10.
  std::string hex;
  for (char c : text)
    if (c != ' ') hex.push_back(c);
  if (hex.size() != 64) return false;
  for (int i = 0; i < 8; ++i) {
    uint32_t w = 0;
    for (int k = 0; k < 8; ++k) {
      const char c = hex[size_t(i * 8 + k)];
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (v < 0) return false;
      w = (w << 4) | uint32_t(v);
    }
    id.w[size_t(i)] = w;
  }
  return true;
}

std::string user_name(const KeyRecord& r) {
  std::u16string name;
  // Reads the key's info bytes as little-endian UTF-16 units, two bytes per unit; an odd last byte
  // is ignored.
  for (size_t i = 0; i + 1 < r.info_size(); i += 2) name.push_back(char16_t(r.info[i] | (r.info[i + 1] << 8)));
  return utf16_to_utf8(name);
}

}  // namespace

int fail(int status, const std::string& text) {
  std::fprintf(stderr, "olm-node: %s\n", text.c_str());
  return status;
}

int run_command(const NodeCommandLine& cl, HeadlessFrontEnd& front) {
  NodeSession session(cl, front);
  if (int status = session.open()) return status;
  Telephone& t = session.telephone();
  std::printf("olm-node: running as %s on UDP port %u\n", t.own_address().id.text().c_str(), t.own_address().port);
  std::fflush(stdout);
  // Call traffic from a peer opens its call (chat lines are acknowledged and printed).
  wait_until(
      [&] {
        // The wait has no deadline (0 ms), so only a close request or a stop signal ends it.
        // Draining the queues here keeps the opening and answering of calls on the main thread.
        for (const PeerAddress& from : front.take_calls_to_open()) t.open_call(from);
        // A ring is answered when the node plays a file, else refused (nobody could talk).
        for (WindowHandle ringing : front.take_rings())
          if (auto call = t.call(ringing)) cl.answer_calls.empty() ? call->refuse() : call->answer();
        return front.close_wanted();
      },
      0);
  session.close();  // the shutdown sequence saves the node cache, downloads, seed and settings
  return 0;
}

int keygen_command(const NodeCommandLine& cl, HeadlessFrontEnd& front) {
  if (!cl.profile.empty()) set_profile_folder(cl.profile);
  const std::filesystem::path folder = profile_folder();
  if (folder.empty()) return fail(2, "no profile folder: give --profile DIR or set HOME");
  if (!ensure_private_folder(folder)) return fail(2, "cannot use the profile folder " + folder.string());
  std::string password, error;
  if (cl.password_fd) {
    if (!read_password(*cl.password_fd, password, error)) return fail(2, error);
  } else if (!cl.password_file.empty()) {
    if (!read_password_file(cl.password_file, password, error)) return fail(2, error);
  } else {
    return fail(2, "no password: give --password-fd N or --password-file F");
  }
  const std::filesystem::path key_file = cl.key_file.empty() ? folder / "olm.key" : std::filesystem::path(cl.key_file);
  if (std::filesystem::exists(key_file) && !cl.force)
    return fail(2, "the key file " + key_file.string() + " exists; --force replaces it");
  KeyDialogInput input;
  input.password = password;
  input.confirmation = password;
  input.user_info = utf8_to_utf16(cl.name);
  input.key_file = key_file;
  // Any yes/no question asked while generating is answered yes, and its messages reach the front
  // end; the hook is removed right afterwards.
  front.set_yes(true);
  set_ui_messages(&front);
  const bool made = generate_key_file(input);
  set_ui_messages(nullptr);
  // The password copies are zeroed once generation returns, whether or not it succeeded.
  std::fill(input.password.begin(), input.password.end(), '\0');
  std::fill(input.confirmation.begin(), input.confirmation.end(), '\0');
  std::fill(password.begin(), password.end(), '\0');
  if (!made) return fail(2, "the key file " + key_file.string() + " was not written");
  // Reading the written file back checks that it parses as a key before its identifier is printed;
  // files over 65536 bytes are refused.
  const auto bytes = read_file_bounded(key_file, 1 << 16);
  const std::optional<KeyPair> key = bytes ? parse_key_file(bytes->data(), bytes->size()) : std::nullopt;
  if (!key) return fail(2, "the key file " + key_file.string() + " cannot be read back");
  std::printf("key file: %s\nidentifier: %s\n", key_file.c_str(), fingerprint_text(key->record.fingerprint).c_str());
  return 0;
}

int fingerprint_command(const NodeCommandLine& cl) {
  // The parser guarantees exactly one operand for fingerprint, so at(0) exists.
  const std::string& path = cl.operands.at(0);
  const auto bytes = read_file_bounded(path, 1 << 16);
  if (!bytes) return fail(2, "cannot read " + path);
  const std::optional<KeyPair> key = parse_key_file(bytes->data(), bytes->size());
  if (!key) return fail(2, path + " is not a key file");
  std::printf("identifier: %s\nname: %s\n", fingerprint_text(key->record.fingerprint).c_str(),
              user_name(key->record).c_str());
  return 0;
}

int find_command(const NodeCommandLine& cl, HeadlessFrontEnd& front) {
  front.set_echo_log(false);
  NodeSession session(cl, front);
  if (int status = session.open()) return status;
  Telephone& t = session.telephone();
  const std::u16string name = utf8_to_utf16(cl.operands.at(0));
  const long limit = long(cl.timeout_seconds) * 1000;
  const auto t0 = Wall::now();
  std::set<std::string> printed;
  // Never returns less than 1, because wait_until treats 0 as no deadline. For example, with
  // --timeout 60 and 60.2 s gone, 60000 - 60200 is negative, so 1 is used.
  auto remaining = [&] { return std::max(1L, limit - long(ms_since(t0))); };

  // Ask again every few seconds: the first searches may go out before the table has joined.
  auto last_search = Wall::now() - std::chrono::seconds(10);
  const WaitEnd end = wait_until(
      [&] {
        // last_search starts 10 s in the past, so the first poll searches at once; after that one
        // search goes out every 3 s.
        if (Wall::now() - last_search >= std::chrono::seconds(3)) {
          t.search_user(name);
          last_search = Wall::now();
        }
        for (const NodeId& id : t.search_results()) {
          PeerAddress where;
          // Each identifier is printed once; a result whose address is not yet known is skipped
          // and tried again on the next poll.
          if (printed.count(id.text()) || !(t.node().full_address(id, where) || t.find_node(id, where))) continue;
          printed.insert(id.text());
          std::printf("found %s %s\n", id.text().c_str(), where.endpoint_text().c_str());
          std::fflush(stdout);
        }
        // The wait ends as soon as anything has been printed, so results that arrive later are not
        // listed.
        return !printed.empty();
      },
      remaining());
  session.close();
  // A stop signal exits 1 without a message; a timeout with nothing found exits 1 with one.
  if (end == WaitEnd::signal) return 1;
  if (printed.empty()) return fail(1, "no user named \"" + cl.operands.at(0) + "\" found within " +
                                          std::to_string(cl.timeout_seconds) + " s");
  return 0;
}

namespace {

// The peer of a command: an identifier (its address from the peer table or a lookup) or IP:PORT.
// 0, or the exit status after one line on standard error.
int parse_peer(const std::string& target, PeerAddress& peer) {
  // The identifier form is tried first. An IP:PORT target leaves peer.id empty, which tells later
  // steps there is nothing to look up.
  if (parse_node_id(target, peer.id) || parse_endpoint(target, peer.ip, peer.port)) return 0;
  return fail(2, "a peer is an identifier (64 hexadecimal digits) or IP:PORT, not \"" + target + "\"");
}

int locate_peer(Telephone& t, PeerAddress& peer, const std::string& target, long milliseconds, int timeout_seconds) {
  if (peer.id.empty()) return 0;
  PeerAddress where;
  const WaitEnd end =
      wait_until([&] { return t.node().full_address(peer.id, where) || t.find_node(peer.id, where); }, milliseconds);
  if (end == WaitEnd::signal) return 1;
  if (end != WaitEnd::done)
    return fail(1, "node " + target + " not found within " + std::to_string(timeout_seconds) + " s");
  peer.ip = where.ip;
  peer.port = where.port;
  return 0;
}

}  // namespace

int ping_command(const NodeCommandLine& cl, HeadlessFrontEnd& front) {
  front.set_echo_log(false);
  PeerAddress peer;
  const std::string& target = cl.operands.at(0);
  if (int status = parse_peer(target, peer)) return status;
  NodeSession session(cl, front);
  if (int status = session.open()) return status;
  Telephone& t = session.telephone();
  const long limit = long(cl.timeout_seconds) * 1000;
  const auto t0 = Wall::now();
  auto remaining = [&] { return std::max(1L, limit - long(ms_since(t0))); };
  uint8_t ping[4] = {1, 0, 0, 0};  // the table's PING
  // The lookup, the handshake and the round trip all draw on one time budget counted from t0.
  if (int status = locate_peer(t, peer, target, remaining(), cl.timeout_seconds)) return status;
  // The session: every send starts or repeats the handshake until it is there.
  const auto hs0 = Wall::now();
  // last_send starts 1 s in the past, so the first poll sends at once; after that a PING goes out
  // every 500 ms until the snapshot shows the session established.
  auto last_send = Wall::now() - std::chrono::seconds(1);
  const WaitEnd session_end = wait_until(
      [&] {
        if (!peer.id.empty()) {
          const auto snap = t.node().snapshot(peer.id);
          if (snap && snap->established) return true;
        }
        if (Wall::now() - last_send >= std::chrono::milliseconds(500)) {
          PeerAddress to = peer;
          t.node().send_secured(to, MSG_TABLE, ping, sizeof ping);
          // For an IP:PORT target, peer.id is copied from `to` after the send, so the established
          // check above can run once `to` carries an identifier.
          if (peer.id.empty()) peer.id = to.id;
          last_send = Wall::now();
        }
        return false;
      },
      remaining());
  if (session_end != WaitEnd::done)
    return fail(1, "no session with " + target + " within " + std::to_string(cl.timeout_seconds) + " s");
  std::printf("session with %s at %s after %.0f ms\n", peer.id.text().c_str(), peer.endpoint_text().c_str(),
              ms_since(hs0));
  // One PING over the session; its PONG is the round trip.
  const uint32_t before = t.node().counters(peer).secured_received;
  const auto rt0 = Wall::now();
  PeerAddress to = peer;
  t.node().send_secured(to, MSG_TABLE, ping, sizeof ping);
  if (wait_until([&] { return t.node().counters(peer).secured_received > before; }, remaining()) != WaitEnd::done)
    return fail(1, "no answer from " + target);
  std::printf("round trip %.1f ms\n", ms_since(rt0));
  std::fflush(stdout);
  session.close();
  return 0;
}

int send_file_command(const NodeCommandLine& cl, HeadlessFrontEnd& front) {
  front.set_echo_log(false);
  PeerAddress peer;
  const std::string& target = cl.operands.at(0);
  const std::filesystem::path path = cl.operands.at(1);
  if (int status = parse_peer(target, peer)) return status;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return fail(2, "cannot send " + path.string() + ": not a file");
  NodeSession session(cl, front);
  if (int status = session.open()) return status;
  Telephone& t = session.telephone();
  const auto t0 = Wall::now();
  const long limit = long(cl.timeout_seconds) * 1000;
  // The locate gets the whole limit, but t0 was taken before it, so the transfer below gets only
  // what is left.
  if (int status = locate_peer(t, peer, target, limit, cl.timeout_seconds)) return status;
  const std::optional<uint64_t> id = t.send_file(peer, path);
  if (!id) return fail(2, "cannot offer " + path.string() + (front.errors().empty() ? "" : ": " + front.errors().back()));
  // Until the receiver has every chunk (or the transfer ends otherwise, or a signal comes).
  std::stop_source stop;
  // At the deadline or on a signal, the watcher requests stop; follow_transfer, polling every 333
  // ms, sees the token and returns.
  std::thread watch([&] {
    if (wait_until([&] { return stop.stop_requested(); }, std::max(1L, limit - long(ms_since(t0)))) != WaitEnd::done)
      stop.request_stop();
  });
  const bool done = follow_transfer(
      t.transfers(), *id,
      [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
      },
      std::chrono::milliseconds(333), stop.get_token());
  // Requesting stop once the transfer has ended lets the watcher's wait return, which join needs.
  stop.request_stop();
  watch.join();
  session.close();
  return done ? 0 : fail(1, "the file did not reach " + target);
}

int chat_command(const NodeCommandLine& cl, HeadlessFrontEnd& front) {
  front.set_echo_log(false);
  PeerAddress peer;
  const std::string& target = cl.operands.at(0);
  const std::u16string text = utf8_to_utf16(cl.operands.at(1));
  if (int status = parse_peer(target, peer)) return status;
  if (text.empty()) return fail(2, "the chat line is empty");
  NodeSession session(cl, front);
  if (int status = session.open()) return status;
  Telephone& t = session.telephone();
  const long limit = long(cl.timeout_seconds) * 1000;
  const auto t0 = Wall::now();
  if (int status = locate_peer(t, peer, target, limit, cl.timeout_seconds)) return status;
  const OpenCallResult call = t.open_call(peer);
  // A call that is still looking up has no handle yet, so it counts as a failure to open.
  const auto s = call.kind == OpenCallResult::Kind::looking_up ? nullptr : t.call(call.call);
  if (!s) return fail(2, "cannot open a call with " + target);
  s->send_line(text, 0, text.size());
  const WaitEnd end =
      wait_until([&] { return front.lines_delivered() > 0; }, std::max(1L, limit - long(ms_since(t0))));
  session.close();
  if (end != WaitEnd::done) return fail(1, "the chat line was not acknowledged by " + target);
  std::printf("delivered\n");
  return 0;
}

}  // namespace olm
