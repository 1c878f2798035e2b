#!/usr/bin/python3
"""A desktop notification server stand-in on a private test bus.

usage: notification_service.py ADDRESS

Owns org.freedesktop.Notifications at /org/freedesktop/Notifications: Notify (susssasa{sv}i -> u,
ids from 1), CloseNotification, GetCapabilities, GetServerInformation, the signals
NotificationClosed and ActionInvoked. Test control: standin.Control.InvokeAction(u id, s key)
emits ActionInvoked as a click would. Prints "ready" once the name is owned, and one line
"Notify <summary>|<body>|<actions>" per notification.
Run it with Debian's /usr/bin/python3: python3-dbus and python3-gi live there.
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NT = "org.freedesktop.Notifications"
CONTROL = "standin.Control"


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.last = 0

    @dbus.service.method(NT, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        if replaces_id:
            nid = int(replaces_id)
        else:
            self.last += 1
            nid = self.last
        print("Notify %s|%s|%s" % (summary, body, ",".join(actions)), flush=True)
        return dbus.UInt32(nid)

    @dbus.service.method(NT, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, 3)

    @dbus.service.method(NT, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return dbus.Array(["actions", "body"], signature="s")

    @dbus.service.method(NT, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("standin-notifications", "standin", "1.0", "1.2")

    @dbus.service.signal(NT, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.signal(NT, signature="us")
    def ActionInvoked(self, nid, action_key):
        pass

    @dbus.service.method(CONTROL, in_signature="us", out_signature="")
    def InvokeAction(self, nid, action_key):
        self.ActionInvoked(nid, action_key)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    service = Notifications(bus)
    name = dbus.service.BusName(NT, bus, do_not_queue=True)
    print("ready", bus.get_unique_name(), flush=True)
    GLib.MainLoop().run()
    del service, name


if __name__ == "__main__":
    main()
