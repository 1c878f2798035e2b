// A home router with a UPnP gateway in network namespaces of its own (scripts/upnp-gateway.sh):
// the client namespace sits on the router's LAN, the outside namespace plays the internet.
// Needs root; without it (or without miniupnpd) unavailable() says why and the test skips.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace olm::test {

class UpnpGateway {
 public:
  enum class Mode { public_address, private_address, zero_address };

  // The address the gateway holds on the outside, in host order, and its neighbour there.
  static constexpr uint32_t kExternal = 0x64800001;  // 100.128.0.1
  static constexpr uint32_t kOutsidePeer = 0x64800002;  // 100.128.0.2
  static constexpr uint32_t kClient = 0x0A4D0002;  // 10.77.0.2

  explicit UpnpGateway(Mode mode = Mode::public_address);
  ~UpnpGateway();
  UpnpGateway(const UpnpGateway&) = delete;
  UpnpGateway& operator=(const UpnpGateway&) = delete;

  const std::string& unavailable() const { return unavailable_; }
  std::string client() const { return prefix_ + "c"; }
  std::string outside() const { return prefix_ + "w"; }
  // What the gateway printed (the stand-in of the zero mode prints one JSON line per call).
  std::string gateway_log() const;

 private:
  std::filesystem::path folder_;
  std::string prefix_;
  std::string unavailable_;
  bool up_ = false;
};

// Runs `fn` on a thread of its own inside the network namespace `ns`; sockets made there stay in
// it. Empty when the namespace cannot be entered.
template <class F>
auto in_namespace(const std::string& ns, F fn) -> std::optional<decltype(fn())> {
  std::optional<decltype(fn())> result;
  std::thread worker([&] {
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (::setns(fd, CLONE_NEWNET) == 0) result.emplace(fn());
    ::close(fd);
  });
  worker.join();
  return result;
}

}  // namespace olm::test
