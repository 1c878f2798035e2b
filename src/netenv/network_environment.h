// When the program touches its surroundings: the port mapping on the router, the firewall port,
// the autostart entry and the sleep lock, each at the moments the settings call for.
//
// The runtime calls, in its start-up order:
//   apply_loaded_settings(s)   right after the settings are read (autostart, sleep, firewall)
//   map_at_startup(s)          after the sound devices are chosen; "Can't setup UPnP" on failure
// and later:
//   map_on_resume(s)           when the system wakes up (ResumeWatcher), silent
//   apply_upnp_change(old, s)  first step when the settings dialog is confirmed
//   apply_confirmed_settings(s) after the working copy is taken over (autostart, sleep, firewall)
//   unmap_at_shutdown(s)       after the settings are saved at shutdown, silent
//
// Threads: the mapping calls block for the discovery delay (about 2 s, more when a gateway
// answers) and the D-Bus calls until the service answers, so none of these belongs on the GUI
// thread. Warnings go through show_message (platform/ui_messages.h), which waits until the user
// dismisses them. The calls are not meant to overlap; each part serialises its own work.
#pragma once

#include <cstdint>

#include "store/settings.h"

namespace olm {

class PortMapping;
class FirewallPort;
class Autostart;
class SleepInhibitor;

class NetworkEnvironment {
 public:
  // Not owned; each must outlive this object. A null part is left alone.
  struct Parts {
    PortMapping* mapper = nullptr;
    FirewallPort* firewall = nullptr;
    Autostart* autostart = nullptr;
    SleepInhibitor* sleep = nullptr;
  };

  explicit NetworkEnvironment(const Parts& parts) : parts_(parts) {}

  // Autostart entry written or removed, sleep lock taken or released, firewall port opened when
  // "OpenFirewall" is set (an unset option closes nothing here).
  void apply_loaded_settings(const Settings& settings);
  // With "EnableUPnP": maps the local port to the remote port. False (after the warning) when the
  // mapping failed; true otherwise.
  bool map_at_startup(const Settings& settings);
  // With "EnableUPnP": maps again; failures are silent.
  void map_on_resume(const Settings& settings);
  // When "EnableUPnP" changed: now on maps the new ports ("Can't setup UPnP" on failure), now off
  // removes the mapping of the old ports ("Can't disable UPnP" on failure). A change of ports alone
  // maps nothing until the next start or wake-up.
  void apply_upnp_change(const Settings& before, const Settings& after);
  // Autostart and sleep as set; the firewall port opened when "OpenFirewall" is set, else closed.
  void apply_confirmed_settings(const Settings& settings);
  // With "CancelUPnPonExit" and "EnableUPnP": removes the mapping; failures are silent.
  void unmap_at_shutdown(const Settings& settings);

  // The own external address (host order) for "My information": 127.0.0.1 until a gateway
  // reports one.
  uint32_t external_address() const;

 private:
  void apply_system_options(const Settings& settings, bool close_firewall);

  Parts parts_;
};

// The warnings, captioned "Warning" with a warning icon.
inline constexpr const char* kUpnpSetupFailed = "Can't setup UPnP";
inline constexpr const char* kUpnpDisableFailed = "Can't disable UPnP";

}  // namespace olm
