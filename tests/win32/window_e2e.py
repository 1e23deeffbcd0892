#!/usr/bin/env python3
"""Kesa.exe under Wine on the virtual display of tests/support/x-session.sh, seen from Linux.

window_e2e.py stand-ins|no-runtime WINE_RUNNER WINE PREFIX KESA_EXE

stand-ins: with the test stand-ins for the web views, the window's size, title, views and
keys, its close and what the next start puts back. no-runtime: without them (Wine has no
WebView2 runtime), the start fails the way a machine without the runtime would see it.
"""
import ctypes
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time

MODE, RUNNER, EXE = sys.argv[1], sys.argv[2:-1], sys.argv[-1]
PREFIX = pathlib.Path(RUNNER[-1])
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from checks import BOUND, fail, wait_until  # noqa: E402,F401


def data_folders():
    """Wine gives every program the prefix's own local application data folder."""
    return list(PREFIX.glob("drive_c/users/*/AppData/Local/*.desktop"))


def fresh_start():
    """No data from an earlier run, and a wineserver of this display's: its desktop process
    keeps the monitors of the display it started on, and every window is placed on those."""
    for folder in data_folders():
        shutil.rmtree(folder)
    wineserver = pathlib.Path(RUNNER[-2]).parent / "wineserver"
    env = dict(os.environ, WINEPREFIX=str(PREFIX))
    for flag in ["-k", "-w"]:
        subprocess.run([str(wineserver), flag], env=env, stderr=subprocess.DEVNULL)


class Kesa:
    def __init__(self, stand_ins, args=()):
        env = dict(os.environ)
        env.pop("KESA_STAND_IN_VIEWS", None)
        if stand_ins:
            env["KESA_STAND_IN_VIEWS"] = "1"
        self.process = subprocess.Popen(RUNNER + [EXE] + list(args), env=env, stdin=subprocess.DEVNULL)

    def log(self):
        """The log's lines without their time stamps."""
        for folder in data_folders():
            log = folder / "kesa.log"
            if log.exists():
                return [line.partition(" ")[2] for line in log.read_text(errors="replace").splitlines()]
        return []

    def wait_log(self, line, after=0):
        end = time.monotonic() + BOUND
        while line not in self.log()[after:]:
            if time.monotonic() > end or self.process.poll() is not None:
                fail('no "%s" in the log after line %d:\n%s' % (line, after, "\n".join(self.log())))
            time.sleep(0.1)

    def wait_exit(self):
        try:
            return self.process.wait(BOUND)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("Kesa.exe did not end")


def x(*args):
    return subprocess.run(args, capture_output=True, text=True).stdout


def kesa_windows():
    return x("xdotool", "search", "--onlyvisible", "--name", "^Kesa$").split()


def geometry(window):
    info = x("xwininfo", "-id", window)
    value = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
    return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"))


class Display:
    """What xdotool of this age cannot do: ask the window manager to maximise, or ask a window
    to close as its close button would."""

    def __init__(self):
        self.lib = ctypes.CDLL("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.display = self.lib.XOpenDisplay(None)
        if not self.display:
            fail("no X display")

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    def atom(self, name):
        return self.lib.XInternAtom(self.display, name.encode(), 0)

    def send(self, window, to, message_type, data, mask):
        event = (ctypes.c_long * 24)()
        message = Display.ClientMessage.from_buffer(event)
        message.type = 33  # ClientMessage
        message.window = int(window)
        message.message_type = self.atom(message_type)
        message.format = 32
        for i, d in enumerate(data):
            message.data[i] = d
        self.lib.XSendEvent(self.display, to, 0, mask, ctypes.byref(event))
        self.lib.XFlush(self.display)

    def maximise(self, window, on):
        root = self.lib.XDefaultRootWindow(self.display)
        data = [1 if on else 0, self.atom("_NET_WM_STATE_MAXIMIZED_VERT"), self.atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 1]
        self.send(window, root, "_NET_WM_STATE", data, (1 << 19) | (1 << 20))

    def close(self, window):
        self.send(window, int(window), "WM_PROTOCOLS", [self.atom("WM_DELETE_WINDOW"), 0], 0)


def stand_in_at(kesa, label, rect, after):
    line = "stand-in %s at (%d, %d, %d, %d)" % ((label,) + rect)
    kesa.wait_log(line, after)


def stand_ins():
    screen = Display()
    kesa = Kesa(stand_ins=True)
    window = wait_until("the window", kesa_windows)
    if len(window) != 1:
        fail("windows named Kesa: %s" % window)
    window = window[0]
    kesa.wait_log("webview made: bar")
    log = kesa.log()
    for line in ["start 0.3.4 on windows", "window made", "webview made: site", "webview made: bar", "window shown"]:
        if line not in log:
            fail('no "%s" in the log:\n%s' % (line, "\n".join(log)))
    # 1280 x 800, centred on the 1600 x 1000 screen, once Wine and the window manager agree.
    wait_until(lambda: "the window at (160, 100, 1280, 800), not %s" % (geometry(window),),
               lambda: geometry(window) == (160, 100, 1280, 800), bound=10)
    stand_in_at(kesa, "site", (0, 36, 1280, 764), 0)
    stand_in_at(kesa, "bar", (0, 0, 1280, 36), 0)

    # A later copy hands its link over to this one and ends; the site's view goes there.
    mark = len(kesa.log())
    later = Kesa(stand_ins=True, args=["kesa://open/games/chess"])
    if later.wait_exit() != 0:
        fail("the later copy did not end with 0")
    kesa.wait_log("stand-in site: https://kesa.localhost:8443/games/chess", mark)
    if len(kesa_windows()) != 1:
        fail("windows named Kesa after the hand-over: %s" % kesa_windows())

    mark = len(kesa.log())
    x("xdotool", "windowsize", window, "1000", "700")
    stand_in_at(kesa, "site", (0, 36, 1000, 664), mark)
    stand_in_at(kesa, "bar", (0, 0, 1000, 36), mark)

    mark = len(kesa.log())
    screen.maximise(window, True)
    kesa.wait_log("window maximized", mark)
    stand_in_at(kesa, "site", (0, 36, 1600, 964), mark)
    mark = len(kesa.log())
    screen.maximise(window, False)
    kesa.wait_log("window restored", mark)
    stand_in_at(kesa, "site", (0, 36, 1000, 664), mark)

    # F11 in the site's stand-in: the whole screen, the strip gone; F11 again: back.
    x("xdotool", "windowactivate", "--sync", window)
    mark = len(kesa.log())
    x("xdotool", "key", "F11")
    kesa.wait_log("full screen on", mark)
    stand_in_at(kesa, "site", (0, 0, 1600, 1000), mark)
    wait_until("the window filling the screen", lambda: geometry(window)[2:] == (1600, 1000))
    mark = len(kesa.log())
    x("xdotool", "key", "F11")
    kesa.wait_log("full screen off", mark)
    stand_in_at(kesa, "site", (0, 36, 1000, 664), mark)

    x("xdotool", "windowmove", window, "120", "90")
    wait_until("the window at 120,90", lambda: geometry(window)[:2] == (120, 90))
    left = geometry(window)
    screen.close(window)
    code = kesa.wait_exit()
    if code != 0:
        fail("closing ended Kesa.exe with %d" % code)

    mark = len(kesa.log())
    again = Kesa(stand_ins=True)
    window = wait_until("the window again", kesa_windows)[0]
    again.wait_log("window shown", mark)
    if geometry(window) != left:
        fail("the window came back at %s, not %s" % (geometry(window), left))
    screen.close(window)
    if again.wait_exit() != 0:
        fail("the second run did not end with 0")


def no_runtime():
    opened = PREFIX / "opened-urls"
    before = opened.read_text().splitlines() if opened.exists() else []
    kesa = Kesa(stand_ins=False)
    code = kesa.wait_exit()
    if code != 0:
        fail("Kesa.exe ended with %d" % code)
    log = kesa.log()
    if not any(line.startswith("couldn't start: ") and "WebView2" in line for line in log):
        fail("no start failure naming the runtime in the log:\n" + "\n".join(log))
    if any(line in log for line in ["window made", "window shown"]) or kesa_windows():
        fail("a window was made")
    urls = wait_until("the browser to be asked",
                      lambda: (opened.read_text().splitlines() if opened.exists() else [])[len(before):])
    if not urls[-1].endswith("/download?app=failed"):
        fail("the browser was given " + urls[-1])


fresh_start()
{"stand-ins": stand_ins, "no-runtime": no_runtime}[MODE]()
print("ok")
