/*
 * Opens or closes a UDP port in firewalld's default zone over D-Bus and reports each step as a
 * text line. Each FirewallPort call builds a Session on a fresh bus connection: start() fetches
 * the default zone, is_open() asks queryPort, and change() sends addPort or removePort only when
 * the port's state differs from the wanted one. Session keeps a reference to the FirewallPort's
 * sink, which stays valid because a Session lives only inside one call. Failures print fixed
 * diagnostic lines and make the call return false.
 */
#include "netenv/firewall_port.h"

#include <systemd/sd-bus.h>

#include <cstdio>
#include <optional>

#include "netenv/bus_connection.h"

namespace olm {

namespace {

constexpr const char* kService = "org.fedoraproject.FirewallD1";
constexpr const char* kPath = "/org/fedoraproject/FirewallD1";
constexpr const char* kZoneInterface = "org.fedoraproject.FirewallD1.zone";
constexpr const char* kProtocol = "udp";

std::string format_line(const char* format, unsigned long value) {
  char line[128];
  std::snprintf(line, sizeof line, format, value);
  return line;
}

std::string port_line(const char* format, uint16_t port) {
  char line[128];
  // The port is widened to long to match %ld.
  std::snprintf(line, sizeof line, format, static_cast<long>(port));
  return line;
}

// An sd-bus result (a negative errno) as the code printed after "failed:".
unsigned long code_of(int r) { return static_cast<unsigned long>(r < 0 ? -r : r); }

// One firewall session: the bus and the default zone.
class Session {
 public:
  Session(const std::string& address, const FirewallPort::LineSink& print) : bus_(address), print_(print) {}

  bool start() {
    if (!bus_.get()) {
      print_(format_line("CoInitializeEx failed: 0x%08lx\n", code_of(bus_.error())));
      return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* zone = nullptr;
    // The interface name here is the service name itself; the zone is stored only when the reply
    // could be read.
    int r = sd_bus_call_method(bus_.get(), kService, kPath, kService, "getDefaultZone", &error, &reply, "");
    if (r >= 0) r = sd_bus_message_read(reply, "s", &zone);
    if (r >= 0 && zone) zone_ = zone;
    // This is checked before the error is freed; either name means nothing owns the firewalld
    // service on this bus.
    bool absent = sd_bus_error_has_names(&error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (r < 0) {
      // No firewalld on the bus is the missing manager; any other refusal is the missing zone.
      print_(format_line(absent ? "CoCreateInstance failed: 0x%08lx\n" : "get_CurrentProfile failed: 0x%08lx\n",
                         code_of(r)));
      print_(format_line("WindowsFirewallInitialize failed: 0x%08lx\n", code_of(r)));
      return false;
    }
    return true;
  }

  // Is the port open in the zone? Empty on error (the failure line is printed).
  std::optional<bool> is_open(uint16_t port, int& r) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int open = 0;
    std::string port_text = std::to_string(port);
    r = sd_bus_call_method(bus_.get(), kService, kPath, kZoneInterface, "queryPort", &error, &reply, "sss",
                           zone_.c_str(), port_text.c_str(), kProtocol);
    // The boolean is read into an int, and any nonzero value is taken as open.
    if (r >= 0) r = sd_bus_message_read(reply, "b", &open);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (r < 0) {
      print_(format_line("get_GloballyOpenPorts failed: 0x%08lx\n", code_of(r)));
      return std::nullopt;
    }
    print_(port_line(open ? "Port %ld is open in the firewall.\n" : "Port %ld is not open in the firewall.\n", port));
    return open != 0;
  }

  // addPort / removePort for the zone; the call's result.
  int change(const char* member, uint16_t port) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::string port_text = std::to_string(port);
    // The first letter picks the call's form: addPort also takes a timeout argument, removePort
    // does not. No reply is kept, only the call's result.
    int r = (member[0] == 'a')
                // Timeout 0: open until the firewall's rules are reloaded (every start opens it again).
                ? sd_bus_call_method(bus_.get(), kService, kPath, kZoneInterface, member, &error, nullptr, "sssi",
                                     zone_.c_str(), port_text.c_str(), kProtocol, 0)
                : sd_bus_call_method(bus_.get(), kService, kPath, kZoneInterface, member, &error, nullptr, "sss",
                                     zone_.c_str(), port_text.c_str(), kProtocol);
    sd_bus_error_free(&error);
    return r;
  }

 private:
  BusConnection bus_;
  const FirewallPort::LineSink& print_;
  std::string zone_;
};

}  // namespace

FirewallPort::FirewallPort(std::string bus_address, LineSink print)
    : bus_address_(std::move(bus_address)), print_(std::move(print)) {
  // A null sink is replaced by one that writes to standard output and flushes after each line.
  if (!print_) {
    print_ = [](const std::string& line) {
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
    };
  }
}

bool FirewallPort::open(uint16_t port) {
  Session session(bus_address_, print_);
  if (!session.start()) return false;
  int r = 0;
  std::optional<bool> open = session.is_open(port, r);
  if (!open) {
    // This is a second line, after the one is_open already printed for the same failure.
    print_(format_line("WindowsFirewallPortIsEnabled failed: 0x%08lx\n", code_of(r)));
    return false;
  }
  // When the port is already open, nothing is changed beyond the status line is_open printed.
  if (*open) return true;
  r = session.change("addPort", port);
  if (r < 0) {
    print_(format_line("Add failed: 0x%08lx\n", code_of(r)));
    print_(format_line("WindowsFirewallPortAdd failed: 0x%08lx\n", code_of(r)));
    return false;
  }
  print_(port_line("Port %ld is now open in the firewall.\n", port));
  return true;
}

bool FirewallPort::close(uint16_t port) {
  Session session(bus_address_, print_);
  if (!session.start()) return false;
  int r = 0;
  std::optional<bool> open = session.is_open(port, r);
  if (!open) {
    print_(format_line("WindowsFirewallPortIsEnabled failed: 0x%08lx\n", code_of(r)));
    return false;
  }
  if (!*open) return true;
  // A failed removal prints nothing beyond the status line and returns false.
  return session.change("removePort", port) >= 0;
}

}  // namespace olm
