#!/usr/bin/python3
"""desktop-services.py RECORD [--first-cookie N] [--body-markup]: stand-ins for the desktop's
services on the session bus: the screensaver (org.freedesktop.ScreenSaver) and the notification
server (org.freedesktop.Notifications). Each call is one JSON line in RECORD; a first line
{"ready": true} once both names are owned. A test clicks a notification through the server's
own test method, kesa.e2e.Notifications.Click(id, token): the server then sends
ActivationToken and ActionInvoked "default", as a desktop does for a click. The screensaver's
cookies count from N (1 unless told); with --body-markup the notification server says it reads
markup in a body. Runs until killed."""
import argparse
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

NOTIFICATIONS = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="kesa.e2e.Notifications">
    <method name="Click"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""

NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
NAMES = ("org.freedesktop.ScreenSaver", "org.freedesktop.Notifications")

parser = argparse.ArgumentParser()
parser.add_argument("record")
parser.add_argument("--first-cookie", type=int, default=1)
parser.add_argument("--body-markup", action="store_true")
options = parser.parse_args()

record = open(options.record, "a", buffering=1)
cookies = iter(range(options.first_cookie, 1 << 31))
ids = iter(range(1, 1 << 31))
owned = set()


def write(entry):
    record.write(json.dumps(entry) + "\n")


def on_screensaver(connection, sender, path, interface, method, params, invocation):
    if method == "Inhibit":
        cookie = next(cookies)
        write({"call": "Inhibit", "app": params[0], "reason": params[1], "cookie": cookie})
        invocation.return_value(GLib.Variant("(u)", (cookie,)))
    elif method == "UnInhibit":
        write({"call": "UnInhibit", "cookie": params[0]})
        invocation.return_value(None)


def emit(connection, name, signature, values):
    connection.emit_signal(None, NOTIFICATIONS_PATH, "org.freedesktop.Notifications", name,
                           GLib.Variant(signature, values))


def on_notifications(connection, sender, path, interface, method, params, invocation):
    if method == "Notify":
        app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        nid = replaces or next(ids)
        write({"call": "Notify", "id": nid, "app": app, "icon": icon, "summary": summary, "body": body,
               "actions": actions, "hints": {k: str(v) for k, v in hints.items()}})
        invocation.return_value(GLib.Variant("(u)", (nid,)))
    elif method == "CloseNotification":
        write({"call": "CloseNotification", "id": params[0]})
        emit(connection, "NotificationClosed", "(uu)", (params[0], 3))
        invocation.return_value(None)
    elif method == "GetCapabilities":
        capabilities = ["actions", "body"] + (["body-markup"] if options.body_markup else [])
        invocation.return_value(GLib.Variant("(as)", (capabilities,)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("kesa-e2e", "kesa", "1", "1.2")))
    elif method == "Click":
        nid, token = params.unpack()
        write({"call": "Click", "id": nid})
        emit(connection, "ActivationToken", "(us)", (nid, token))
        emit(connection, "ActionInvoked", "(us)", (nid, "default"))
        invocation.return_value(None)


def on_bus(connection, name):
    node = Gio.DBusNodeInfo.new_for_xml(SCREENSAVER)
    for path in ("/org/freedesktop/ScreenSaver", "/ScreenSaver"):
        connection.register_object(path, node.interfaces[0], on_screensaver, None, None)
    for interface in Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS).interfaces:
        connection.register_object(NOTIFICATIONS_PATH, interface, on_notifications, None, None)


def on_name(connection, name):
    owned.add(name)
    if len(owned) == len(NAMES):
        write({"ready": True})


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
on_bus(bus, None)
for name in NAMES:
    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, on_name, lambda *_: sys.exit(1))
GLib.MainLoop().run()
