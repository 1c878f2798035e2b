/*
 * Turns the argument list into a NodeCommandLine in one pass. Known options consume their value,
 * anything else starting with '-' is an error, and the rest become operands. Checks that span
 * several options run after the pass: one password source only, the operand count for each
 * command, --record-calls only with --answer-calls, and --name for keygen. Numbers and IP:PORT
 * endpoints are validated here, so later code can rely on them being in range.
 */
#include "node/node_options.h"

#include <charconv>
#include <cstdio>

namespace olm {

const char kNodeUsage[] =
    "usage: olm-node COMMAND [options]\n"
    "  run                 join the network, answer peers, publish the own name; stop with Ctrl+C\n"
    "  keygen --name NAME  write a new key file (password from --password-fd or --password-file)\n"
    "  fingerprint FILE    print the identifier and user name of a key file\n"
    "  find NAME           search the network for a user by name; print identifiers and addresses\n"
    "  ping ID|IP:PORT     make a session with a node and print the round trip\n"
    "  send-file PEER PATH offer a file to a peer (ID or IP:PORT); exit 0 once it has all of it\n"
    "  chat PEER TEXT      send a chat line; exit 0 once the peer has acknowledged it\n"
    "options: --profile DIR  --password-fd N  --password-file F  --port N  --bootstrap IP:PORT\n"
    "         --dns HOST:PORT[,...]  --key FILE  --force  --timeout SECONDS\n"
    "         --accept-files DIR  --accept-from-anyone   (run: receive offered files into DIR)\n"
    "         --answer-calls PLAY.wav  --record-calls DIR  (run: a test peer that answers calls)\n";

namespace {

template <class T>
bool parse_number(const std::string& s, T& out, T low, T high) {
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < (long long)low || v > (long long)high) return false;
  out = T(v);
  return true;
}

}  // namespace

bool parse_endpoint(const std::string& text, uint32_t& ip, uint16_t& port) {
  unsigned a, b, c, d, p;
  char tail;
  // The trailing %c matches only when text follows the port, making the count 6, so exactly 5
  // means the port ends the string.
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u:%u%c", &a, &b, &c, &d, &p, &tail) != 5) return false;
  if (a > 255 || b > 255 || c > 255 || d > 255 || p == 0 || p > 65535) return false;
  ip = (a << 24) | (b << 16) | (c << 8) | d;
  port = uint16_t(p);
  return true;
}

std::optional<NodeCommandLine> parse_node_command_line(const std::vector<std::string>& args, std::string& error) {
  NodeCommandLine cl;
  if (args.empty()) {
    error = "no command given";
    return std::nullopt;
  }
  cl.command = args[0];
  if (cl.command != "run" && cl.command != "keygen" && cl.command != "fingerprint" && cl.command != "find" &&
      cl.command != "ping" && cl.command != "send-file" && cl.command != "chat") {
    error = "unknown command '" + cl.command + "'";
    return std::nullopt;
  }
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      // Advances i past the value, so the loop continues after it.
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--profile") {
      if (!value(cl.profile)) return std::nullopt;
    } else if (a == "--password-fd") {
      int fd = 0;
      if (!value(v) || !parse_number(v, fd, 0, 1 << 20)) {
        // Keeps the "needs a value" message set by value() and otherwise explains what the number
        // must be.
        if (error.empty()) error = "--password-fd takes a file descriptor number";
        return std::nullopt;
      }
      cl.password_fd = fd;
    } else if (a == "--password-file") {
      if (!value(cl.password_file)) return std::nullopt;
    } else if (a == "--port") {
      uint16_t port = 0;
      // Port 0 is allowed here, though parse_endpoint rejects it.
      if (!value(v) || !parse_number<uint16_t>(v, port, 0, 65535)) {
        if (error.empty()) error = "--port takes a number from 0 to 65535";
        return std::nullopt;
      }
      cl.port = port;
    } else if (a == "--bootstrap") {
      uint32_t ip;
      uint16_t port;
      if (!value(v) || !parse_endpoint(v, ip, port)) {
        if (error.empty()) error = "--bootstrap takes IP:PORT, such as 192.0.2.7:31265";
        return std::nullopt;
      }
      // Only the text is kept; NodeSession parses it again when it adds the node.
      cl.bootstrap.push_back(v);
    } else if (a == "--dns") {
      if (!value(cl.dns)) return std::nullopt;
    } else if (a == "--name") {
      if (!value(cl.name)) return std::nullopt;
    } else if (a == "--key") {
      if (!value(cl.key_file)) return std::nullopt;
    } else if (a == "--accept-files") {
      if (!value(cl.accept_files)) return std::nullopt;
    } else if (a == "--accept-from-anyone") {
      cl.accept_from_anyone = true;
    } else if (a == "--answer-calls") {
      if (!value(cl.answer_calls)) return std::nullopt;
    } else if (a == "--record-calls") {
      if (!value(cl.record_calls)) return std::nullopt;
    } else if (a == "--force") {
      cl.force = true;
    } else if (a == "--timeout") {
      if (!value(v) || !parse_number(v, cl.timeout_seconds, 1, 86400)) {
        if (error.empty()) error = "--timeout takes seconds from 1 to 86400";
        return std::nullopt;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option '" + a + "'";
      return std::nullopt;
    } else {
      cl.operands.push_back(a);
    }
  }
  if (cl.password_fd && !cl.password_file.empty()) {
    error = "give the password either by --password-fd or by --password-file, not both";
    return std::nullopt;
  }
  // run and keygen take no operands, send-file and chat take two, and fingerprint, find and ping
  // take one.
  const size_t want = (cl.command == "run" || cl.command == "keygen")       ? 0
                      : (cl.command == "send-file" || cl.command == "chat") ? 2
                                                                              : 1;
  if (cl.operands.size() != want) {
    error = cl.command + (want == 2 ? " takes two operands" : want ? " takes one operand" : " takes no operand");
    return std::nullopt;
  }
  if (!cl.record_calls.empty() && cl.answer_calls.empty()) {
    error = "--record-calls goes with --answer-calls";
    return std::nullopt;
  }
  if (cl.command == "keygen" && cl.name.empty()) {
    error = "keygen needs --name";
    return std::nullopt;
  }
  return cl;
}

}  // namespace olm
