// One connection to a D-Bus bus through sd-bus, closed when the object goes away.
// Not shared between threads: each user opens its own.
#pragma once

#include <string>

typedef struct sd_bus sd_bus;

namespace olm {

class BusConnection {
 public:
  // Connects to the bus at `address` ("unix:path=..."), or to the system bus when it is empty
  // (DBUS_SYSTEM_BUS_ADDRESS, else the host's system bus). On failure get() is null and error()
  // holds the negative errno.
  explicit BusConnection(const std::string& address);
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  sd_bus* get() const { return bus_; }
  int error() const { return error_; }

 private:
  sd_bus* bus_ = nullptr;
  int error_ = 0;
};

}  // namespace olm
