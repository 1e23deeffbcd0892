"""Kesa.exe under Wine against the WebView2 runtime's double, seen from Linux: what the double's
end-to-end tests share. Run inside tests/support/x-session.sh (a virtual display).

    from harness import Kesa, fail, fresh_start
    fresh_start(runner)                      # once: no data of an earlier run, this display's wineserver
    kesa = Kesa(runner, exe, loader, "start", scenario={"profile": "older"})
    kesa.wait_trace({"event": "NavigationCompleted", "view": "bar"})
    kesa.send({"raise": "web_message", "view": "bar", "json": {"id": 1, "command": "close"}})
    code = kesa.wait_exit()
    counts = kesa.exit_report()              # {"live": 0, "after_close": 0, ...}
    close_window(kesa_window())              # or as the window's close button would

`runner` is CTest's emulator (tests/support/wine.sh WINE PREFIX); the scenario, trace and inbox
formats are described at the top of double.cpp.
"""
import ctypes
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from checks import BOUND, fail, wait_until  # noqa: E402,F401


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def prefix_of(runner):
    return pathlib.Path(runner[-1])


def data_folders(runner):
    """Wine gives every program the prefix's own local application data folder."""
    return list(prefix_of(runner).glob("drive_c/users/*/AppData/Local/*.desktop"))


def fresh_start(runner):
    """No data from an earlier run, and a wineserver of this display's: its desktop process
    keeps the monitors of the display it started on."""
    for folder in data_folders(runner):
        shutil.rmtree(folder)
    wineserver = pathlib.Path(runner[-2]).parent / "wineserver"
    env = dict(os.environ, WINEPREFIX=str(prefix_of(runner)))
    for flag in ["-k", "-w"]:
        subprocess.run([str(wineserver), flag], env=env, stderr=subprocess.DEVNULL)


def matches(entry, pattern):
    return all(key in entry and entry[key] == value for key, value in pattern.items())


class Kesa:
    """One run of Kesa.exe in a scratch folder beside the double's loader."""

    def __init__(self, runner, exe, loader, name, scenario=None, args=()):
        self.runner = runner
        self.folder = pathlib.Path(loader).parent.parent / "scratch" / name
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)
        shutil.copy(exe, self.folder / "Kesa.exe")
        shutil.copy(loader, self.folder / "WebView2Loader.dll")
        self.trace_file = self.folder / "trace.jsonl"
        self.inbox = self.folder / "inbox.jsonl"
        self.inbox.write_text("")
        scenario_file = self.folder / "scenario.json"
        scenario_file.write_text(json.dumps(scenario or {}))
        env = dict(os.environ)
        env.pop("KESA_STAND_IN_VIEWS", None)
        env.update(KESA_WEBVIEW2_DOUBLE_SCENARIO=windows_path(scenario_file),
                   KESA_WEBVIEW2_DOUBLE_TRACE=windows_path(self.trace_file),
                   KESA_WEBVIEW2_DOUBLE_INBOX=windows_path(self.inbox))
        self.process = subprocess.Popen(runner + [str(self.folder / "Kesa.exe")] + list(args), env=env,
                                        stdin=subprocess.DEVNULL)

    # ---- The double's trace ----

    def trace(self):
        if not self.trace_file.exists():
            return []
        lines = self.trace_file.read_text(errors="replace").splitlines()
        # The last line may be half written.
        out = []
        for line in lines:
            try:
                out.append(json.loads(line))
            except json.JSONDecodeError:
                pass
        return out

    def show_trace(self):
        return "\n".join(json.dumps(e) for e in self.trace())

    def find(self, pattern, after=0):
        """Trace lines (seq > after) that have every key and value of `pattern`, or for which
        `pattern` (a function) answers true."""
        test = pattern if callable(pattern) else (lambda e: matches(e, pattern))
        return [e for e in self.trace() if e.get("seq", 0) > after and test(e)]

    def wait_trace(self, pattern, after=0, bound=BOUND):
        end = time.monotonic() + bound
        while True:
            found = self.find(pattern, after)
            if found:
                return found[0]
            if time.monotonic() > end or self.process.poll() is not None:
                fail("no trace line %s after %d (Kesa.exe %s); the trace:\n%s\nthe log:\n%s" % (
                    pattern if not callable(pattern) else "as asked", after,
                    "ended with %s" % self.process.poll() if self.process.poll() is not None else "running",
                    self.show_trace(), "\n".join(self.log())))
            time.sleep(0.05)

    def last_seq(self):
        trace = self.trace()
        return trace[-1]["seq"] if trace else 0

    def labels(self):
        """Controller (c1, c2) to view label, as far as the trace tells."""
        return {e["on"]: e["view"] for e in self.trace() if "on" in e and "view" in e}

    def faults(self):
        """Trace lines where the adapter broke the runtime's rules: a call on a closed controller
        or from another thread, a message loop run inside a callback."""
        return self.find(lambda e: e.get("error") in ("closed", "wrong thread") or "note" in e)

    def send(self, action):
        """One action for the double's inbox (see double.cpp)."""
        with open(self.inbox, "a") as f:
            f.write(json.dumps(action) + "\n")

    def report(self):
        mark = self.last_seq()
        self.send({"report": True})
        return self.wait_trace({"report": "asked"}, after=mark)

    def windows(self):
        """The double's view of the windows: each views' parent's children, top first, and the
        focus (see double.cpp)."""
        mark = self.last_seq()
        self.send({"report": "windows"})
        return self.wait_trace({"report": "windows"}, after=mark)

    def exit_report(self):
        found = self.find({"report": "exit"})
        if not found:
            fail("the double wrote no counts at exit; the trace:\n" + self.show_trace())
        return found[-1]

    # ---- Kesa ----

    def log(self):
        """The log's lines without their time stamps."""
        for folder in data_folders(self.runner):
            log = folder / "kesa.log"
            if log.exists():
                return [line.partition(" ")[2] for line in log.read_text(errors="replace").splitlines()]
        return []

    def wait_log(self, line, after=0, bound=BOUND):
        end = time.monotonic() + bound
        while line not in self.log()[after:]:
            if time.monotonic() > end or self.process.poll() is not None:
                fail('no "%s" in the log after line %d:\n%s' % (line, after, "\n".join(self.log())))
            time.sleep(0.05)

    def wait_exit(self, bound=BOUND):
        try:
            return self.process.wait(bound)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("Kesa.exe did not end; the trace:\n" + self.show_trace())


# ---- The window, through X ----

def x(*args):
    return subprocess.run(args, capture_output=True, text=True).stdout


def kesa_window():
    found = wait_until("the window named Kesa", lambda: x("xdotool", "search", "--onlyvisible", "--name", "^Kesa$").split())
    if len(found) != 1:
        fail("windows named Kesa: %s" % found)
    return found[0]


def window_state(window):
    """"maximized", "minimized" or "normal", as the window manager has it."""
    if "Iconic" in x("xprop", "-id", window, "WM_STATE"):
        return "minimized"
    states = x("xprop", "-id", window, "_NET_WM_STATE")
    if "_NET_WM_STATE_HIDDEN" in states:
        return "minimized"
    if "_NET_WM_STATE_MAXIMIZED_VERT" in states and "_NET_WM_STATE_MAXIMIZED_HORZ" in states:
        return "maximized"
    return "normal"


def geometry(window):
    info = x("xwininfo", "-id", window)
    value = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
    return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"))


def close_window(window):
    """Asks the window to close as its close button would (WM_DELETE_WINDOW), which xdotool of
    this age cannot."""
    lib = ctypes.CDLL("libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    lib.XFlush.argtypes = [ctypes.c_void_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = lib.XOpenDisplay(None)
    if not display:
        fail("no X display")

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    event = (ctypes.c_long * 24)()
    message = ClientMessage.from_buffer(event)
    message.type = 33  # ClientMessage
    message.window = int(window)
    message.message_type = lib.XInternAtom(display, b"WM_PROTOCOLS", 0)
    message.format = 32
    message.data[0] = lib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    lib.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    lib.XFlush(display)
    lib.XCloseDisplay(display)
