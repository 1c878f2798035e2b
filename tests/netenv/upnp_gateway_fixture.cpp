/*
 * Builds and tears down a namespaced router for tests by running the gateway script: the
 * constructor checks for root and the needed tools, makes a work folder for this instance and runs
 * the script's up step, and the destructor runs its down step and deletes the folder. A failed
 * check leaves unavailable_ set and returns before prefix_ and folder_ are filled, so the
 * destructor then does nothing.
 */
#include "upnp_gateway_fixture.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace olm::test {

UpnpGateway::UpnpGateway(Mode mode) {
  if (::geteuid() != 0) {
    unavailable_ = "needs root to make network namespaces";
    return;
  }
  // Only the public and private modes require the daemon binary.
  if (mode != Mode::zero_address && ::access("/usr/sbin/miniupnpd", X_OK) != 0) {
    unavailable_ = "miniupnpd is not installed (package miniupnpd-nftables)";
    return;
  }
  if (::access("/usr/sbin/ip", X_OK) != 0 && ::access("/sbin/ip", X_OK) != 0) {
    unavailable_ = "ip is not installed (package iproute2)";
    return;
  }
  // Names unique to this process, so tests running side by side never share a namespace.
  static std::atomic<int> counter{0};
  // Example: process 4242 with counter 0 gives the prefix olmup4242x0, so client() is
  // olmup4242x0c.
  prefix_ = "olmup" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
  folder_ = std::filesystem::temp_directory_path() / (prefix_ + "-gateway");
  std::filesystem::remove_all(folder_);
  std::filesystem::create_directories(folder_);
  const char* mode_name = mode == Mode::public_address    ? "public"
                          : mode == Mode::private_address ? "private"
                                                          : "zero";
  std::string command = std::string(OLM_SOURCE_DIR) + "/scripts/upnp-gateway.sh up '" + folder_.string() + "' " +
                        prefix_ + " " + mode_name + " > '" + (folder_ / "setup.log").string() + "' 2>&1";
  // Set before the script runs, so a setup that fails partway is still taken down by the
  // destructor.
  up_ = true;
  if (std::system(command.c_str()) != 0) {
    std::ifstream in(folder_ / "setup.log");
    std::stringstream s;
    s << in.rdbuf();
    unavailable_ = "the gateway could not be set up (no network namespaces here?): " + s.str();
  }
}

UpnpGateway::~UpnpGateway() {
  if (up_) {
    std::string command = std::string(OLM_SOURCE_DIR) + "/scripts/upnp-gateway.sh down '" + folder_.string() + "' " +
                          prefix_ + " > /dev/null 2>&1";
    [[maybe_unused]] int ignored = std::system(command.c_str());
  }
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

std::string UpnpGateway::gateway_log() const {
  std::ifstream in(folder_ / "gateway.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace olm::test
