// The subcommands of olm-node. Each returns the process's exit status: 0 success, 1 the work could
// not be done (nothing found, no answer), 2 bad input (options, files, password, port).
#pragma once

#include "node/headless_front_end.h"
#include "node/node_options.h"

namespace olm {

int run_command(const NodeCommandLine& cl, HeadlessFrontEnd& front);
int keygen_command(const NodeCommandLine& cl, HeadlessFrontEnd& front);
int fingerprint_command(const NodeCommandLine& cl);
int find_command(const NodeCommandLine& cl, HeadlessFrontEnd& front);
int ping_command(const NodeCommandLine& cl, HeadlessFrontEnd& front);
int send_file_command(const NodeCommandLine& cl, HeadlessFrontEnd& front);
int chat_command(const NodeCommandLine& cl, HeadlessFrontEnd& front);

// One line "olm-node: <text>" on standard error; returns `status`.
int fail(int status, const std::string& text);

}  // namespace olm
