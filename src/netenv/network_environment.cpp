/*
 * Turns the settings into calls on the optional parts. Autostart, sleep and firewall go through
 * apply_system_options, and the port mapping goes through map(), with remove false to add and true
 * to delete. Each part is used only when its pointer is set.
 */
#include "netenv/network_environment.h"

#include "netenv/autostart.h"
#include "netenv/firewall_port.h"
#include "netenv/port_mapper.h"
#include "netenv/sleep_inhibitor.h"
#include "platform/ui_messages.h"

namespace olm {

namespace {

// Blocks until the user dismisses the message box.
void warn(const char* text) { show_message("Warning", text, MessageIcon::warning); }

}  // namespace

void NetworkEnvironment::apply_system_options(const Settings& settings, bool close_firewall) {
  if (parts_.autostart) parts_.autostart->apply(settings.autostart != 0);
  if (parts_.sleep) parts_.sleep->apply(settings.prevent_sleep != 0);
  if (parts_.firewall) {
    if (settings.open_firewall) {
      // Results are ignored; the firewall part prints its own lines.
      parts_.firewall->open(settings.local_port);
    } else if (close_firewall) {
      parts_.firewall->close(settings.local_port);
    }
  }
}

void NetworkEnvironment::apply_loaded_settings(const Settings& settings) { apply_system_options(settings, false); }

void NetworkEnvironment::apply_confirmed_settings(const Settings& settings) { apply_system_options(settings, true); }

bool NetworkEnvironment::map_at_startup(const Settings& settings) {
  // Having nothing to do counts as success.
  if (!settings.upnp_enabled || !parts_.mapper) return true;
  if (parts_.mapper->map(settings.local_port, settings.remote_port, false)) return true;
  warn(kUpnpSetupFailed);
  return false;
}

void NetworkEnvironment::map_on_resume(const Settings& settings) {
  if (settings.upnp_enabled && parts_.mapper) parts_.mapper->map(settings.local_port, settings.remote_port, false);
}

void NetworkEnvironment::apply_upnp_change(const Settings& before, const Settings& after) {
  // The flags are compared as booleans, so only a switch between on and off acts.
  if (!parts_.mapper || (before.upnp_enabled != 0) == (after.upnp_enabled != 0)) return;
  if (after.upnp_enabled) {
    if (!parts_.mapper->map(after.local_port, after.remote_port, false)) warn(kUpnpSetupFailed);
  } else {
    // Removal uses the old ports, the ones the mapping was made with.
    if (!parts_.mapper->map(before.local_port, before.remote_port, true)) warn(kUpnpDisableFailed);
  }
}

void NetworkEnvironment::unmap_at_shutdown(const Settings& settings) {
  if (settings.cancel_upnp_on_exit && settings.upnp_enabled && parts_.mapper)
    parts_.mapper->map(settings.local_port, settings.remote_port, true);
}

uint32_t NetworkEnvironment::external_address() const {
  // Without a mapper this stays 127.0.0.1.
  return parts_.mapper ? parts_.mapper->external_address() : kLoopbackAddress;
}

}  // namespace olm
