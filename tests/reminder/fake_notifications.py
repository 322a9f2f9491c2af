#!/usr/bin/python3
"""A notification service of the test's own on the session bus: org.freedesktop.Notifications as a desktop
offers it. Each Notify call is written to LOG as one JSON line; what the "user" then does is read from MODE at
each call: "click" (the default action), "close" (closed by the user), "none" (nothing).
Usage: fake_notifications.py LOG MODE [CAPABILITY ...]"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

INTERFACE = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, log, mode, capabilities):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log, self.mode, self.capabilities, self.last = log, mode, capabilities, 0

    @dbus.service.method(INTERFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return self.capabilities

    @dbus.service.method(INTERFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "kalvo tests", "1", "1.2")

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        self.last += 1
        nid = self.last
        with open(self.log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"app_name": str(app_name), "replaces_id": int(replaces_id),
                                "app_icon": str(app_icon), "summary": str(summary), "body": str(body),
                                "actions": [str(a) for a in actions],
                                "hints": {str(k): str(v) for k, v in hints.items()},
                                "expire_timeout": int(expire_timeout)}, ensure_ascii=False) + "\n")
        with open(self.mode, encoding="utf-8") as f:
            mode = f.read().strip()
        if mode == "click":
            GLib.timeout_add(200, lambda: self.ActionInvoked(nid, "default") or False)
        elif mode == "close":
            GLib.timeout_add(200, lambda: self.NotificationClosed(nid, 2) or False)
        return nid

    @dbus.service.method(INTERFACE, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, 3)

    @dbus.service.signal(INTERFACE, signature="us")
    def ActionInvoked(self, nid, action):
        pass

    @dbus.service.signal(INTERFACE, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(INTERFACE, bus, do_not_queue=True)
    service = Notifications(bus, sys.argv[1], sys.argv[2], sys.argv[3:])
    GLib.MainLoop().run()
    del name, service


if __name__ == "__main__":
    main()
