// The command line of olm-node: a subcommand and its options. Passwords never come from the command
// line itself, only from a file descriptor or a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace olm {

struct NodeCommandLine {
  std::string command;               // run, keygen, fingerprint, find, ping, send-file, chat
  std::vector<std::string> operands; // what follows the command that is not an option
  std::string profile;               // --profile DIR
  std::optional<int> password_fd;    // --password-fd N
  std::string password_file;         // --password-file F
  std::optional<uint16_t> port;      // --port N
  std::vector<std::string> bootstrap;  // --bootstrap IP:PORT (repeatable)
  std::string dns;                   // --dns HOST:PORT[,HOST:PORT]
  std::string name;                  // --name TEXT (keygen)
  std::string key_file;              // --key FILE (keygen; default the profile's key file)
  bool force = false;                // --force (keygen: replace an existing key file)
  int timeout_seconds = 60;          // --timeout S (find, ping, send-file, chat)
  std::string accept_files;          // --accept-files DIR (run: offered files are received there)
  bool accept_from_anyone = false;   // --accept-from-anyone (run: not only from contacts)
  std::string answer_calls;          // --answer-calls PLAY.wav (run: answer, play the file as microphone)
  std::string record_calls;          // --record-calls DIR (run: what a call hears, into DIR/last-call.wav)
};

// Parses argv; on a mistake returns nothing and sets `error` to one line for standard error.
std::optional<NodeCommandLine> parse_node_command_line(const std::vector<std::string>& args, std::string& error);

// "a.b.c.d:port" to host-order address and port.
bool parse_endpoint(const std::string& text, uint32_t& ip, uint16_t& port);

extern const char kNodeUsage[];

}  // namespace olm
