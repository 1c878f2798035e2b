// A private D-Bus bus (its own dbus-daemon, nothing activated from the host) with stand-ins for
// firewalld and logind that log every call they receive as one JSON object per line. The host's
// buses are never touched: the code under test gets this bus's address.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace olm::test {

class PrivateBus {
 public:
  struct Options {
    bool firewalld = true;
    bool login1 = true;
    std::string default_zone = "public";
  };

  PrivateBus() : PrivateBus(Options{}) {}
  explicit PrivateBus(const Options& options);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the bus and its services run; otherwise why not (the test skips with it).
  const std::string& unavailable() const { return unavailable_; }
  const std::string& address() const { return address_; }

  // The services' call log so far.
  std::vector<std::string> calls() const;
  // Log lines holding every one of `parts`.
  std::vector<std::string> calls_with(const std::vector<std::string>& parts) const;
  // Waits (up to `limit`) until some log line holds every one of `parts`.
  bool wait_for_call(const std::vector<std::string>& parts,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // Asks the logind stand-in to emit PrepareForSleep(going_to_sleep).
  bool emit_prepare_for_sleep(bool going_to_sleep) const;

 private:
  std::filesystem::path folder_;
  std::string address_;
  std::string unavailable_;
  pid_t daemon_ = -1;
  pid_t services_ = -1;
};

}  // namespace olm::test
