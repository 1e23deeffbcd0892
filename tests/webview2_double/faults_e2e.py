#!/usr/bin/env python3
"""Kesa.exe under Wine with the WebView2 runtime's double: start-up, lifetime and the window
around the views, one scenario each, on the virtual display of tests/support/x-session.sh.

faults_e2e.py MODE SITE_ORIGIN LOADER WINE_RUNNER... KESA_EXE

start-fails:   the environment fails twice at start: the start fails as without a runtime.
retry:         the environment and a controller fail once: both views still come.
strip:         the environment fails twice after the browser process ended: the window's own
               strip stands in, and its Reload, pressed from the keyboard, brings the views back.
browser-exit:  the browser process ends: the views come back once it has let go of the data
               folder, never on a folder still held.
stale:         a controller's creation completes after the browser process ended and the views
               were made again: it is closed, not shown, and nothing is left open at exit.
moved:         moving the window tells both views.
borders:       the resize borders stay above the views' windows, made later by the runtime.
background:    the runtime is given the window's colour before any view is made.
"""
import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from harness import Kesa, fail, fresh_start, kesa_window, prefix_of, wait_until, x  # noqa: E402

MODE, ORIGIN, LOADER, RUNNER, EXE = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:-1], sys.argv[-1]
HELD = "0x8007139f"  # HRESULT_FROM_WIN32(ERROR_INVALID_STATE): the data folder is in use
BROWSER_EXIT = {"raise": "process_failed", "view": "site", "kind": "browser_process_exited"}
BAR_LOADED = {"event": "NavigationCompleted", "view": "bar", "success": True}


def started(kesa, after=0):
    """Both views made and on their pages (after trace line `after`). The double names a view by
    its first page: the site's view made again goes straight to its address and is not "site"."""
    kesa.wait_trace(BAR_LOADED, after=after)
    site = lambda e: e.get("view") != "bar"  # noqa: E731
    kesa.wait_trace(lambda e: e.get("event") == "NavigationCompleted" and site(e) and e.get("success")
                    and kesa.find(lambda n: n.get("call") == "Navigate" and site(n) and n.get("uri") == ORIGIN + "/",
                                  after), after=after)


def close_cleanly(kesa):
    """The bar's close: exit code 0, every controller made closed, nothing left alive."""
    kesa.send({"raise": "web_message", "view": "bar", "json": {"id": 99, "command": "close"}})
    code = kesa.wait_exit()
    counts = kesa.exit_report()
    made = {e["on"] for e in kesa.find({"completed": "CreateCoreWebView2Controller"})}
    closed = {e["on"] for e in kesa.find({"call": "Close"})}
    if code != 0 or counts["live"] or counts["after_close"] or counts["wrong_thread"] or made - closed:
        fail("exit code %d, controllers made %s, closed %s, counts %s\nthe trace:\n%s" % (
            code, sorted(made), sorted(closed), counts, kesa.show_trace()))


def start_fails():
    opened = prefix_of(RUNNER) / "opened-urls"
    before = opened.read_text().splitlines() if opened.exists() else []
    kesa = Kesa(RUNNER, EXE, LOADER, "start-fails", scenario={"environment": {"fail": HELD, "times": 2}})
    code = kesa.wait_exit(bound=40)
    if code != 0:
        fail("Kesa.exe ended with %d" % code)
    attempts = kesa.find({"call": "CreateCoreWebView2EnvironmentWithOptions"})
    if len(attempts) != 2:
        fail("environments asked for: %d, not one and one more" % len(attempts))
    log = kesa.log()
    if not any(line.startswith("couldn't start: couldn't start the WebView2 runtime: " + HELD +
                               ", its data folder is held by another process") for line in log):
        fail("no start failure naming the held data folder:\n" + "\n".join(log))
    urls = wait_until("the browser to be asked",
                      lambda: (opened.read_text().splitlines() if opened.exists() else [])[len(before):])
    if not urls[-1].endswith("/download?app=failed"):
        fail("the browser was given " + urls[-1])


def retry():
    kesa = Kesa(RUNNER, EXE, LOADER, "retry", scenario={"environment": {"fail": "0x80004005", "times": 1},
                                                         "controller": {"fail": "0x80004005", "times": 1}})
    started(kesa)
    if not any(line.endswith(": trying again") for line in kesa.log()):
        fail("no second try in the log:\n" + "\n".join(kesa.log()))
    close_cleanly(kesa)


def strip():
    kesa = Kesa(RUNNER, EXE, LOADER, "strip", scenario={
        "environment": {"fail": "0x80004005", "first": 2, "times": 2},
        "events": [dict(BROWSER_EXIT, after=BAR_LOADED)]})
    started(kesa)
    kesa.wait_log("couldn't start the WebView2 runtime: 0x80004005")
    window = kesa_window()
    # The strip's Reload has the keyboard: a user presses it without a mouse.
    mark = kesa.last_seq()
    x("xdotool", "windowactivate", "--sync", window)
    x("xdotool", "key", "space")
    kesa.wait_log("making the web views again", bound=20)
    started(kesa, after=mark)
    close_cleanly(kesa)


def browser_exit():
    kesa = Kesa(RUNNER, EXE, LOADER, "browser-exit", scenario={"events": [dict(BROWSER_EXIT, after=BAR_LOADED)]})
    started(kesa)
    exited = kesa.wait_trace({"event": "BrowserProcessExited"})
    started(kesa, after=exited["seq"])
    failed = kesa.find({"failed": "CreateCoreWebView2EnvironmentWithOptions"})
    if failed:
        fail("an environment made on a data folder still held:\n" + kesa.show_trace())
    close_cleanly(kesa)


def stale():
    # The bar's first controller completes late: after the browser process ended, 300 ms after
    # it was asked for, and after both views were made again.
    kesa = Kesa(RUNNER, EXE, LOADER, "stale", scenario={
        "controller": {"first": 2, "times": 1, "delay_ms": 4000},
        "events": [dict(BROWSER_EXIT, after={"call": "CreateCoreWebView2Controller", "attempt": 2}, delay_ms=300)]})
    exited = kesa.wait_trace({"event": "BrowserProcessExited"})
    started(kesa, after=exited["seq"])
    kesa.wait_trace({"completed": "CreateCoreWebView2Controller", "attempt": 2})
    # Whatever it did with the late one is done by the time the bar answers again.
    mark = kesa.last_seq()
    kesa.send({"raise": "web_message", "view": "bar", "json": {"id": 1, "command": "is_maximized"}})
    kesa.wait_trace({"call": "PostWebMessageAsJson", "view": "bar"}, after=mark)
    close_cleanly(kesa)


def moved():
    kesa = Kesa(RUNNER, EXE, LOADER, "moved")
    started(kesa)
    window = kesa_window()
    mark = kesa.last_seq()
    x("xdotool", "windowmove", "--sync", window, "40", "60")
    for view in ["site", "bar"]:
        kesa.wait_trace({"call": "NotifyParentWindowPositionChanged", "view": view}, after=mark, bound=20)
    close_cleanly(kesa)


def borders():
    kesa = Kesa(RUNNER, EXE, LOADER, "borders", scenario={"events": [dict(BROWSER_EXIT, after=BAR_LOADED)]})
    started(kesa)
    exited = kesa.wait_trace({"event": "BrowserProcessExited"})
    started(kesa, after=exited["seq"])
    # Both views' windows are made again by now: the edges are still on top.
    children = kesa.report()["children"]
    edges = [i for i, name in enumerate(children) if name == "KesaResizeBorder"]
    views = [i for i, name in enumerate(children) if name == "KesaWebView2Double"]
    if len(edges) != 4 or len(views) != 2 or max(edges) > min(views):
        fail("the window's children, topmost first: %s" % children)
    close_cleanly(kesa)


def background():
    kesa = Kesa(RUNNER, EXE, LOADER, "background", scenario={"events": [dict(BROWSER_EXIT, after=BAR_LOADED)]})
    started(kesa)
    exited = kesa.wait_trace({"event": "BrowserProcessExited"})
    started(kesa, after=exited["seq"])
    asked = kesa.find({"call": "CreateCoreWebView2EnvironmentWithOptions"})
    colours = [e.get("background_variable") for e in asked]
    # The window's colour, #0b0c0f, opaque: at start and when made again.
    if len(colours) < 2 or set(colours) != {"FF0B0C0F"}:
        fail("the runtime's default background when each environment was asked for: %s" % colours)
    close_cleanly(kesa)


fresh_start(RUNNER)
{"start-fails": start_fails, "retry": retry, "strip": strip, "browser-exit": browser_exit, "stale": stale,
 "moved": moved, "borders": borders, "background": background}[MODE]()
print("ok")
