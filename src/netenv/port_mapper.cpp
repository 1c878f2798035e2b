#include "netenv/port_mapper.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <cstdio>
#include <cstring>

#include "platform/log.h"

#if !defined(MINIUPNPC_API_VERSION) || MINIUPNPC_API_VERSION < 14
#error "miniupnpc with API version 14 or later is needed (upnpDiscover with a TTL argument)"
#endif

namespace olm {

namespace {

constexpr std::string_view kSource = "upnp";
constexpr const char* kDescription = "OLM";
constexpr const char* kProtocol = "UDP";
constexpr unsigned char kMulticastTtl = 2;  // the library's own default
constexpr const char* kGatewayType = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

// The gateway's answer to "which IGD": any value of 1 or more is a device we can talk to
// (connected IGD, IGD not connected, or another UPnP device).
int get_valid_igd(UPNPDev* devices, UPNPUrls* urls, IGDdatas* data, char* lan_address, int lan_len) {
#if MINIUPNPC_API_VERSION >= 18
  char wan_address[64] = {};
  return UPNP_GetValidIGD(devices, urls, data, lan_address, lan_len, wan_address, sizeof wan_address);
#else
  return UPNP_GetValidIGD(devices, urls, data, lan_address, lan_len);
#endif
}

}  // namespace

std::optional<uint32_t> parse_ipv4_text(std::string_view text) {
  uint32_t address = 0;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    size_t start = pos;
    uint32_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
      ++pos;
    }
    if (pos == start || value > 255) return std::nullopt;
    address = (address << 8) | value;
  }
  if (pos != text.size()) return std::nullopt;
  return address;
}

bool PortMapper::map(uint16_t internal_port, uint16_t external_port, bool remove) {
  std::lock_guard<std::mutex> guard(map_lock_);

  // One search, for gateways only: the library's general discovery searches four device types one
  // after the other, each for the whole delay, and would keep its caller four times as long when
  // no gateway answers. Every gateway answers this search, whatever version it implements.
  int error = 0;
  UPNPDev* devices = upnpDiscoverDevice(kGatewayType, discovery_ms_, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0,
                                        kMulticastTtl, &error);
  if (devices == nullptr) {
    log(kSource, "ERROR: UPnP mapping can't be set");
    return false;
  }

  UPNPUrls urls;
  IGDdatas data;
  std::memset(&urls, 0, sizeof urls);
  std::memset(&data, 0, sizeof data);
  char lan_address[64] = {};
  if (get_valid_igd(devices, &urls, &data, lan_address, sizeof lan_address) <= 0) {
    log(kSource, "ERROR: UPnP mapping can't be set");
    freeUPNPDevlist(devices);
    return false;
  }

  // The library writes at most 16 bytes, terminator included.
  char external_text[16] = {};
  if (UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, external_text) != UPNPCOMMAND_SUCCESS) {
    external_text[0] = '\0';
  }
  external_text[sizeof external_text - 1] = '\0';
  if (auto address = parse_ipv4_text(external_text)) {
    external_address_.store(*address, std::memory_order_relaxed);
  }

  char external_port_text[8];
  char internal_port_text[8];
  std::snprintf(external_port_text, sizeof external_port_text, "%u", static_cast<unsigned>(external_port));
  std::snprintf(internal_port_text, sizeof internal_port_text, "%u", static_cast<unsigned>(internal_port));

  // The remote host stays empty (a wildcard) for both the add and the delete: a mapping bound to a
  // remote host would only forward datagrams coming from that one address.
  bool ok;
  if (remove) {
    ok = UPNP_DeletePortMapping(urls.controlURL, data.first.servicetype, external_port_text, kProtocol, nullptr) ==
         UPNPCOMMAND_SUCCESS;
    log(kSource, ok ? "UPnP mapping was removed successfully" : "UPnP mapping can't be removed");
  } else {
    ok = UPNP_AddPortMapping(urls.controlURL, data.first.servicetype, external_port_text, internal_port_text,
                             lan_address, kDescription, kProtocol, nullptr, nullptr) == UPNPCOMMAND_SUCCESS;
    log(kSource, ok ? "UPnP mapping was set successfully" : "ERROR: UPnP mapping can't be set");
  }

  FreeUPNPUrls(&urls);
  freeUPNPDevlist(devices);
  return ok;
}

}  // namespace olm
