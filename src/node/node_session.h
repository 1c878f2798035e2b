// A running telephone for the subcommands that join the network (run, find, ping): the profile, the
// password checked against the key file before anything starts, the telephone started and
// bootstrapped, and its shutdown when the session ends.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/dns_resolver.h"
#include "netenv/network_environment.h"
#include "netenv/port_mapper.h"
#include "node/headless_front_end.h"
#include "node/node_options.h"
#include "runtime/telephone.h"
#include "store/secret_store.h"

namespace olm {

class AudioBackend;

class NodeSession {
 public:
  NodeSession(const NodeCommandLine& cl, HeadlessFrontEnd& front) : cl_(cl), front_(front) {}
  ~NodeSession();

  // 0 when the telephone runs, else the exit status after one line on standard error.
  int open();
  Telephone& telephone() { return *telephone_; }
  void close();

 private:
  const NodeCommandLine& cl_;
  HeadlessFrontEnd& front_;
  MemorySecretStore secrets_;
  PortMapper mapper_;
  NetworkEnvironment environment_{NetworkEnvironment::Parts{&mapper_, nullptr, nullptr, nullptr}};
  std::unique_ptr<DnsResolver> dns_;
  std::unique_ptr<AudioBackend> sound_;  // --answer-calls: the file as microphone
  std::unique_ptr<Telephone> telephone_;
};

// Blocks SIGINT and SIGTERM in every thread (call before any thread starts).
void block_stop_signals();
// Waits until `done` turns true, a stop signal comes, or `milliseconds` pass (0: no limit).
enum class WaitEnd { done, signal, timeout };
WaitEnd wait_until(const std::function<bool()>& done, long milliseconds);

}  // namespace olm
