// olm-node: the headless peer, for servers and scripts.
#include <cstdio>
#include <string>
#include <vector>

#include "node/headless_front_end.h"
#include "node/node_commands.h"
#include "node/node_options.h"
#include "node/node_session.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  using namespace olm;
  std::vector<std::string> args(argv + 1, argv + argc);
  // Help is recognized only as the first argument; anywhere else it is an unknown option or an
  // operand.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::fputs(kNodeUsage, stdout);
    return 0;
  }
  std::string error;
  const auto cl = parse_node_command_line(args, error);
  if (!cl) {
    // Bad command lines print the reason and the usage text, then exit 2 like any other bad input.
    std::fprintf(stderr, "olm-node: %s\n%s", error.c_str(), kNodeUsage);
    return 2;
  }
  set_program_path(argc > 0 ? argv[0] : "olm-node");
  block_stop_signals();  // before any thread starts, so every thread leaves SIGINT/SIGTERM to main
  HeadlessFrontEnd front;
  if (cl->command == "run") return run_command(*cl, front);
  if (cl->command == "keygen") return keygen_command(*cl, front);
  if (cl->command == "fingerprint") return fingerprint_command(*cl);
  if (cl->command == "find") return find_command(*cl, front);
  if (cl->command == "send-file") return send_file_command(*cl, front);
  if (cl->command == "chat") return chat_command(*cl, front);
  // The parser admits only seven commands, so the one left here is ping.
  return ping_command(*cl, front);
}
