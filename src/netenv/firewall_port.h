// The node's UDP port in the system firewall: firewalld over D-Bus, the port opened in the default
// zone for the running firewall (firewalld names no single port, so the rule carries no name).
// Where firewalld does not run, or refuses the caller, the port stays as it was.
//
// Every outcome is reported only as diagnostic lines (standard output by default); callers may
// ignore the results. Each call opens its own bus connection and blocks its caller until firewalld
// answers (sd-bus's default time-out of 25 s at worst).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace olm {

class FirewallPort {
 public:
  using LineSink = std::function<void(const std::string&)>;

  // `bus_address` empty: the system bus. `print` receives each diagnostic line, newline included;
  // null writes them to standard output.
  explicit FirewallPort(std::string bus_address = {}, LineSink print = nullptr);

  // True when the port is open afterwards (it was already, or was opened now).
  bool open(uint16_t port);
  // True when the port is closed afterwards (it was not open, or was closed now).
  bool close(uint16_t port);

 private:
  std::string bus_address_;
  LineSink print_;
};

}  // namespace olm
