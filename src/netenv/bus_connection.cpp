#include "netenv/bus_connection.h"

#include <systemd/sd-bus.h>

namespace olm {

BusConnection::BusConnection(const std::string& address) {
  int r;
  if (address.empty()) {
    r = sd_bus_open_system(&bus_);
  } else {
    r = sd_bus_new(&bus_);
    if (r >= 0) r = sd_bus_set_address(bus_, address.c_str());
    // A bus client says Hello; without it the connection has no name and every call fails.
    if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
    if (r >= 0) r = sd_bus_start(bus_);
  }
  if (r < 0) {
    bus_ = sd_bus_flush_close_unref(bus_);
    error_ = r;
  }
}

BusConnection::~BusConnection() { sd_bus_flush_close_unref(bus_); }

}  // namespace olm
