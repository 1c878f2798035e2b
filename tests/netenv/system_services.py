#!/usr/bin/python3
"""Stand-ins for firewalld and logind on a private test bus.

usage: system_services.py ADDRESS LOGFILE [firewalld] [login1] [none]   (default: both; none: neither)

Each stand-in owns the real well-known name and object path, answers the few methods a client
needs, refuses a call whose signature differs from the real one (InvalidArgs, as GDBus/sd-bus
services do), and appends one JSON object per call or event to LOGFILE.  Test-only controls
(signals the real services emit on their own) are on the interface "standin.Control".
Run it with Debian's /usr/bin/python3: python3-dbus and python3-gi live there.
"""
import json
import os
import re
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

INVALID_ARGS = "org.freedesktop.DBus.Error.InvalidArgs"
CONTROL = "standin.Control"


def plain(v):
    """dbus-python values -> JSON-friendly values."""
    if isinstance(v, (bool, dbus.Boolean)):
        return bool(v)
    if isinstance(v, (list, tuple)):
        return [plain(x) for x in v]
    if isinstance(v, dict):
        return {str(k): plain(x) for k, x in v.items()}
    if isinstance(v, str):
        return str(v)
    if isinstance(v, int):
        return int(v)
    if isinstance(v, float):
        return float(v)
    return str(v)


class StandIn(dbus.service.Object):
    svc = "?"

    def __init__(self, bus, path, logfile):
        super().__init__(bus, path)
        self.logfile = logfile

    def log(self, call, **fields):
        rec = {"svc": self.svc, "call": call}
        rec.update({k: plain(v) for k, v in fields.items()})
        self.logfile.write(json.dumps(rec, separators=(",", ":")) + "\n")

    def fail(self, call, args, sender, name, message):
        self.log(call, args=args, sender=sender, error=name, message=message)
        raise dbus.exceptions.DBusException(message, name=name)

    def begin(self, msg, signature, call, args, sender):
        """Refuse a call whose argument signature is not the real service's."""
        got = msg.get_signature() or ""
        if got != signature:
            self.fail(call, args, sender, INVALID_ARGS,
                      "expected signature '%s', got '%s'" % (signature, got))


# --- firewalld (methods and error codes as documented in firewalld.dbus(5)) ---------------------
FW = "org.fedoraproject.FirewallD1"
FW_ZONE = FW + ".zone"
FW_ERROR = FW + ".Exception"
ZONES = ("block", "dmz", "drop", "external", "home", "internal", "public", "trusted", "work")


class FirewallD(StandIn):
    svc = "firewalld"
    name = FW

    def __init__(self, bus, logfile):
        super().__init__(bus, "/org/fedoraproject/FirewallD1", logfile)
        self.default_zone = os.environ.get("STANDIN_DEFAULT_ZONE", "public")
        self.ports = set()  # runtime (zone, port, protocol)

    def key(self, call, args, sender):
        zone, port, proto = args[0] or self.default_zone, args[1], args[2]  # "" = default zone
        if zone not in ZONES:
            self.fail(call, args, sender, FW_ERROR, "INVALID_ZONE: " + zone)
        m = re.fullmatch(r"(\d+)(?:-(\d+))?", port)
        if not m or not all(1 <= int(p) <= 65535 for p in m.groups() if p):
            self.fail(call, args, sender, FW_ERROR, "INVALID_PORT: " + port)
        if proto not in ("tcp", "udp", "sctp", "dccp"):
            self.fail(call, args, sender, FW_ERROR, "INVALID_PROTOCOL: " + proto)
        return zone, port, proto

    @dbus.service.method(FW, in_signature="", out_signature="s",
                         sender_keyword="sender", message_keyword="msg")
    def getDefaultZone(self, sender=None, msg=None):
        self.begin(msg, "", "getDefaultZone", [], sender)
        self.log("getDefaultZone", args=[], sender=sender, ret=self.default_zone)
        return self.default_zone

    @dbus.service.method(FW_ZONE, in_signature="sssi", out_signature="s",
                         sender_keyword="sender", message_keyword="msg")
    def addPort(self, zone, port, protocol, timeout, sender=None, msg=None):
        args = [zone, port, protocol, timeout]
        self.begin(msg, "sssi", "addPort", args, sender)
        k = self.key("addPort", args, sender)
        if k in self.ports:
            self.fail("addPort", args, sender, FW_ERROR,
                      "ALREADY_ENABLED: '%s:%s' already in '%s'" % (k[1], k[2], k[0]))
        self.ports.add(k)
        if timeout > 0:  # non-zero timeout: the port is open for that many seconds only
            GLib.timeout_add_seconds(timeout, self.expire, k)
        self.log("addPort", args=args, sender=sender, ret=k[0])
        self.PortAdded(k[0], k[1], k[2], timeout)
        return k[0]

    def expire(self, k):
        if k in self.ports:
            self.ports.discard(k)
            self.log("expired", args=list(k))
            self.PortRemoved(*k)
        return False

    @dbus.service.method(FW_ZONE, in_signature="sss", out_signature="s",
                         sender_keyword="sender", message_keyword="msg")
    def removePort(self, zone, port, protocol, sender=None, msg=None):
        args = [zone, port, protocol]
        self.begin(msg, "sss", "removePort", args, sender)
        k = self.key("removePort", args, sender)
        if k not in self.ports:
            self.fail("removePort", args, sender, FW_ERROR,
                      "NOT_ENABLED: '%s:%s' not in '%s'" % (k[1], k[2], k[0]))
        self.ports.discard(k)
        self.log("removePort", args=args, sender=sender, ret=k[0])
        self.PortRemoved(*k)
        return k[0]

    @dbus.service.method(FW_ZONE, in_signature="sss", out_signature="b",
                         sender_keyword="sender", message_keyword="msg")
    def queryPort(self, zone, port, protocol, sender=None, msg=None):
        args = [zone, port, protocol]
        self.begin(msg, "sss", "queryPort", args, sender)
        ret = self.key("queryPort", args, sender) in self.ports
        self.log("queryPort", args=args, sender=sender, ret=ret)
        return ret

    @dbus.service.signal(FW_ZONE, signature="sssi")
    def PortAdded(self, zone, port, protocol, timeout):
        pass

    @dbus.service.signal(FW_ZONE, signature="sss")
    def PortRemoved(self, zone, port, protocol):
        pass


# --- logind: Inhibit hands out the write end of a pipe; EOF on our end = lock released ----------
L1 = "org.freedesktop.login1.Manager"
WHAT = {"shutdown", "sleep", "idle", "handle-power-key", "handle-suspend-key",
        "handle-hibernate-key", "handle-lid-switch", "handle-reboot-key"}


class Login1(StandIn):
    svc = "login1"
    name = "org.freedesktop.login1"

    def __init__(self, bus, logfile):
        super().__init__(bus, "/org/freedesktop/login1", logfile)
        self.locks = {}  # lock number -> (what, mode, since)
        self.last = 0

    @dbus.service.method(L1, in_signature="ssss", out_signature="h",
                         sender_keyword="sender", message_keyword="msg")
    def Inhibit(self, what, who, why, mode, sender=None, msg=None):
        args = [what, who, why, mode]
        self.begin(msg, "ssss", "Inhibit", args, sender)
        kinds = set(what.split(":"))
        if not what or not kinds <= WHAT or mode not in ("block", "delay"):
            self.fail("Inhibit", args, sender, INVALID_ARGS, "invalid what or mode")
        if mode == "delay" and not kinds <= {"sleep", "shutdown"}:
            self.fail("Inhibit", args, sender, INVALID_ARGS,
                      "Delay inhibitors only supported for shutdown and sleep")
        r, w = os.pipe()
        self.last += 1
        self.locks[self.last] = (what, mode, time.monotonic())
        GLib.io_add_watch(r, GLib.PRIORITY_DEFAULT, GLib.IO_HUP | GLib.IO_ERR, self.released, self.last)
        fd = dbus.types.UnixFd(w)  # keeps its own duplicate until the reply is sent
        os.close(w)
        self.log("Inhibit", args=args, sender=sender, ret="lock %d" % self.last)
        return fd

    def released(self, r, cond, lock):
        what, mode, since = self.locks.pop(lock)
        os.close(r)
        self.log("released", lock=lock, what=what, mode=mode,
                 held_s=round(time.monotonic() - since, 3))
        return False

    @dbus.service.signal(L1, signature="b")
    def PrepareForSleep(self, start):
        pass

    @dbus.service.method(CONTROL, in_signature="b", out_signature="")
    def EmitPrepareForSleep(self, start):
        self.log("control:EmitPrepareForSleep", args=[start], locks_held=sorted(self.locks))
        self.PrepareForSleep(start)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    address, logpath, which = sys.argv[1], sys.argv[2], sys.argv[3:] or ["firewalld", "login1"]
    kinds = {"firewalld": FirewallD, "login1": Login1}
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    logfile = open(logpath, "a", buffering=1)  # line-buffered: a test can read it at any time
    keep = []
    for w in which:
        if w == "none":
            continue
        obj = kinds[w](bus, logfile)
        keep += [obj, dbus.service.BusName(obj.name, bus, do_not_queue=True)]
    print("ready", bus.get_unique_name(), " ".join(which), flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
