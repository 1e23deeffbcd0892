#!/usr/bin/python3
"""desktop-services.py RECORD: a stand-in for the desktop's screensaver service on the session
bus (org.freedesktop.ScreenSaver). Each call is one JSON line in RECORD; a first line
{"ready": true} once the name is owned. Runs until killed."""
import json
import sys

from gi.repository import Gio, GLib

SCREENSAVER = """
<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg type="s" name="application_name" direction="in"/>
      <arg type="s" name="reason_for_inhibit" direction="in"/>
      <arg type="u" name="cookie" direction="out"/>
    </method>
    <method name="UnInhibit">
      <arg type="u" name="cookie" direction="in"/>
    </method>
  </interface>
</node>
"""

record = open(sys.argv[1], "a", buffering=1)
cookies = iter(range(1, 1 << 31))


def write(entry):
    record.write(json.dumps(entry) + "\n")


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "Inhibit":
        cookie = next(cookies)
        write({"call": "Inhibit", "app": params[0], "reason": params[1], "cookie": cookie})
        invocation.return_value(GLib.Variant("(u)", (cookie,)))
    elif method == "UnInhibit":
        write({"call": "UnInhibit", "cookie": params[0]})
        invocation.return_value(None)


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(SCREENSAVER).interfaces[0]
    for path in ("/org/freedesktop/ScreenSaver", "/ScreenSaver"):
        connection.register_object(path, info, on_call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.ScreenSaver", Gio.BusNameOwnerFlags.NONE,
                 on_bus, lambda *_: write({"ready": True}), lambda *_: sys.exit(1))
GLib.MainLoop().run()
