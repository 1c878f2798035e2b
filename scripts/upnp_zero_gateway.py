#!/usr/bin/env python3
"""A minimal UPnP Internet Gateway Device that reports the external address 0.0.0.0.

usage: upnp_zero_gateway.py LAN_ADDRESS HTTP_PORT

The real gateway used by the tests (miniupnpd) never reports 0.0.0.0, so this one stands in for a
router that does: it answers SSDP searches on LAN_ADDRESS, serves a device description with one
WANIPConnection service, and answers GetStatusInfo, GetExternalIPAddress, AddPortMapping and
DeletePortMapping. Every SOAP call is printed as one JSON line {"action": ..., "args": {...}}.
"""
import json
import re
import socket
import struct
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LAN, PORT = sys.argv[1], int(sys.argv[2])
UUID = "6a1f0c3e-0000-4000-8000-00000000beef"
IGD = "urn:schemas-upnp-org:device:InternetGatewayDevice:1"
WANIP = "urn:schemas-upnp-org:service:WANIPConnection:1"
COMMON = "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"

DESCRIPTION = f"""<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device>
<deviceType>{IGD}</deviceType><friendlyName>zero gateway</friendlyName><UDN>uuid:{UUID}</UDN>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><UDN>uuid:{UUID}-1</UDN>
<serviceList><service>
<serviceType>{COMMON}</serviceType><serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>
<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/WANCfg.xml</SCPDURL>
</service></serviceList>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><UDN>uuid:{UUID}-2</UDN>
<serviceList><service>
<serviceType>{WANIP}</serviceType><serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL>
</service></serviceList>
</device></deviceList>
</device></deviceList>
</device>
</root>
"""

mappings = set()
lock = threading.Lock()


def say(record):
    print(json.dumps(record, separators=(",", ":")), flush=True)


def envelope(body):
    return ('<?xml version="1.0"?>\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>' + body +
            "</s:Body></s:Envelope>")


def fault(code, text):
    return envelope('<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>'
                    '<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>%d</errorCode>'
                    "<errorDescription>%s</errorDescription></UPnPError></detail></s:Fault>" % (code, text))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, text, kind="text/xml; charset=\"utf-8\""):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/rootDesc.xml":
            self.reply(200, DESCRIPTION)
        else:
            self.reply(404, "")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode(errors="replace")
        action = (self.headers.get("SOAPAction", "").strip('"').split("#") + [""])[1]
        args = dict(re.findall(r"<(New\w+)>([^<]*)</\1>", body))
        say({"action": action, "args": args})
        service = WANIP if self.path == "/ctl/IPConn" else COMMON
        answer = "<u:%sResponse xmlns:u=\"%s\">%%s</u:%sResponse>" % (action, service, action)
        if action == "GetStatusInfo":
            self.reply(200, envelope(answer % "<NewConnectionStatus>Connected</NewConnectionStatus>"
                                     "<NewLastConnectionError>ERROR_NONE</NewLastConnectionError>"
                                     "<NewUptime>100</NewUptime>"))
        elif action == "GetExternalIPAddress":
            self.reply(200, envelope(answer % "<NewExternalIPAddress>0.0.0.0</NewExternalIPAddress>"))
        elif action == "AddPortMapping":
            with lock:
                mappings.add((args.get("NewExternalPort"), args.get("NewProtocol")))
            self.reply(200, envelope(answer % ""))
        elif action == "DeletePortMapping":
            key = (args.get("NewExternalPort"), args.get("NewProtocol"))
            with lock:
                known = key in mappings
                mappings.discard(key)
            if known:
                self.reply(200, envelope(answer % ""))
            else:
                self.reply(500, fault(714, "NoSuchEntryInArray"))
        else:
            self.reply(500, fault(401, "Invalid Action"))


def ssdp():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", 1900))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton(LAN)))
    while True:
        data, sender = s.recvfrom(2048)
        text = data.decode(errors="replace")
        if not text.startswith("M-SEARCH"):
            continue
        m = re.search(r"^ST:\s*(.+?)\s*$", text, re.M | re.I)
        st = m.group(1) if m else IGD
        reply = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: %s\r\nUSN: uuid:%s::%s\r\nEXT:\r\n"
                 "SERVER: Linux UPnP/1.1 zero-gateway/1.0\r\nLOCATION: http://%s:%d/rootDesc.xml\r\n\r\n"
                 % (st, UUID, st, LAN, PORT))
        s.sendto(reply.encode(), sender)


server = ThreadingHTTPServer((LAN, PORT), Handler)
threading.Thread(target=ssdp, daemon=True).start()
say({"ready": True})
server.serve_forever()
