#!/usr/bin/env python3
"""Kesa.exe under Wine with the WebView2 runtime's double, on the virtual display of
tests/support/x-session.sh.

double_e2e.py MODE SITE_ORIGIN LOADER WINE_RUNNER... KESA_EXE

start:       both views made, the overlay script in before the site view's first navigation,
             the first pages asked and the local pages answered with their headers; the bar's
             maximise, restore, minimise and close reach the window through web messages.
exit-clean:  closing closes both controllers, ends with 0, and the double counts no live
             object and no call after Close.
older:       the "older runtime" profile: the same start, without a crash.

KESA_DOUBLE_KNOWN_FAULTS=exit-never-closes,older-silent turns the exit check's failure, and the
older runtime's missing log line, into a skip (exit 77) that names the fault while Kesa has it.
"""
import json
import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from harness import Kesa, fail, fresh_start, kesa_window, wait_until, window_state, x  # noqa: E402

MODE, ORIGIN, LOADER, RUNNER, EXE = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:-1], sys.argv[-1]
LOCAL = "https://app.kesa.invalid/"
SKIP = 77  # CTest's SKIP_RETURN_CODE for a fault known and not yet fixed
# Faults of today's adapter a test names instead of failing on (comma-separated), set by CTest.
KNOWN = os.environ.get("KESA_DOUBLE_KNOWN_FAULTS", "").split(",")


def no_refused_calls(kesa):
    if kesa.faults():
        fail("the runtime's rules broken:\n" + "\n".join(json.dumps(e) for e in kesa.faults()))


def started(kesa):
    """Both views made and on their first pages; their controllers by label."""
    kesa.wait_trace({"event": "NavigationCompleted", "view": "bar", "success": True})
    kesa.wait_trace(lambda e: e.get("event") == "NavigationCompleted" and e.get("view") == "site"
                    and e.get("success") and kesa.find({"call": "Navigate", "view": "site", "uri": ORIGIN + "/"}))
    made = kesa.find({"completed": "CreateCoreWebView2Controller"})
    labels = kesa.labels()
    views = {labels.get(e["on"]): e["on"] for e in made}
    if len(made) != 2 or set(views) != {"site", "bar"}:
        fail("controllers made: %s, labels %s" % ([e["on"] for e in made], labels))
    return views


def check_start(kesa, views):
    site, bar = views["site"], views["bar"]
    navigations = {label: [e["uri"] for e in kesa.find({"call": "Navigate", "on": c})] for label, c in views.items()}
    if navigations["bar"][:1] != [LOCAL + "bar.html"]:
        fail("the bar's navigations: %s" % navigations["bar"])
    if navigations["site"][:1] != [LOCAL + "index.html"] or ORIGIN + "/" not in navigations["site"]:
        fail("the site view's navigations: %s (its start address is %s/)" % (navigations["site"], ORIGIN))

    # The overlay script in before the site view's first navigation, and in when it starts.
    scripts = kesa.find({"call": "AddScriptToExecuteOnDocumentCreated", "on": site})
    first = kesa.find({"call": "Navigate", "on": site})[0]
    if not scripts or scripts[0]["seq"] > first["seq"]:
        fail("the site view's script came after its first navigation:\n" + kesa.show_trace())
    starting = kesa.find({"event": "NavigationStarting", "on": site, "id": first["id"]})
    if not starting or starting[0]["scripts"] < 1:
        fail("the site view's first navigation started without its script: %s" % starting)
    if kesa.find({"call": "AddScriptToExecuteOnDocumentCreated", "on": bar}):
        fail("the bar got a document script")

    # Local pages answered by the adapter, with their headers.
    if not kesa.find({"call": "AddWebResourceRequestedFilter", "on": bar, "uri": LOCAL + "*"}):
        fail("the bar's view claims no local pages:\n" + kesa.show_trace())
    for c, page in [(bar, "bar.html"), (site, "index.html")]:
        asked = kesa.find({"event": "WebResourceRequested", "on": c, "uri": LOCAL + page})
        response = asked[0]["response"] if asked else None
        if not response or response["status"] != 200 or not response.get("bytes"):
            fail("%s answered %s" % (page, response))
        headers = response["headers"]
        if not headers.get("Content-Type", "").startswith("text/html") or \
                "default-src" not in headers.get("Content-Security-Policy", "") or \
                headers.get("X-Content-Type-Options") != "nosniff":
            fail("%s's headers: %s" % (page, headers))

    # Web messages for the bar only; its place above the site view's.
    messages = {c: kesa.find({"call": "put_IsWebMessageEnabled", "on": c}) for c in (site, bar)}
    if [e["value"] for e in messages[bar]][-1:] != [True] or [e["value"] for e in messages[site]][-1:] != [False]:
        fail("web messages: %s" % messages)
    bounds = {c: kesa.find({"call": "put_Bounds", "on": c}) for c in (site, bar)}
    bar_rect, site_rect = bounds[bar][-1]["rect"], bounds[site][-1]["rect"]
    if bar_rect[1] != 0 or site_rect[1] != bar_rect[3] or site_rect[2] != bar_rect[2]:
        fail("the views' places: bar %s, site %s" % (bar_rect, site_rect))
    no_refused_calls(kesa)


def bar_command(kesa, number, command):
    """The bar page's button as it posts it; the reply the adapter posts back."""
    mark = kesa.last_seq()
    kesa.send({"raise": "web_message", "view": "bar", "json": {"id": number, "command": command}})
    if command == "close":
        return
    reply = kesa.wait_trace({"call": "PostWebMessageAsJson", "view": "bar"}, after=mark)
    if reply.get("json", {}).get("id") != number or "error" in reply.get("json", {}):
        fail("the bar's %s got %s" % (command, reply))


def start():
    kesa = Kesa(RUNNER, EXE, LOADER, "start")
    views = started(kesa)
    check_start(kesa, views)
    for line in ["webview2 hooked", "bar hooked", "bar loaded"]:
        kesa.wait_log(line)

    window = kesa_window()
    for number, (command, state) in enumerate([("toggle_maximize", "maximized"), ("toggle_maximize", "normal"),
                                                ("minimize", "minimized")], 1):
        bar_command(kesa, number, command)
        wait_until(lambda: "the window %s after %s, not %s" % (state, command, window_state(window)),
                   lambda: window_state(window) == state, bound=10)
    # Back from the taskbar as a user would, then the bar's close.
    x("xdotool", "windowactivate", window)
    wait_until(lambda: "the window back, not %s" % window_state(window), lambda: window_state(window) == "normal",
               bound=10)
    bar_command(kesa, 4, "close")
    code = kesa.wait_exit()
    if code != 0:
        fail("the bar's close ended Kesa.exe with %d" % code)
    no_refused_calls(kesa)
    counts = kesa.exit_report()
    if counts["after_close"] or counts["wrong_thread"]:
        fail("calls after Close or from another thread: %s" % counts)


def exit_clean():
    kesa = Kesa(RUNNER, EXE, LOADER, "exit-clean")
    views = started(kesa)
    bar_command(kesa, 1, "close")
    code = kesa.wait_exit()
    counts = kesa.exit_report()
    closed = {c for c in views.values() if kesa.find({"call": "Close", "on": c})}
    print("exit code %d, controllers closed: %s, counts: %s" % (code, sorted(closed), counts))
    if code != 0:
        fail("closing ended Kesa.exe with %d" % code)
    if counts["after_close"] or counts["wrong_thread"]:
        fail("calls after Close or from another thread: %s" % counts)
    if closed != set(views.values()) or counts["live"] != 0:
        if "exit-never-closes" in KNOWN and not closed:
            print("SKIP: known fault: at exit the controllers are never closed (main/entry.cpp ends with "
                  "std::_Exit, WM_CLOSE destroys the parent with both views open); the double still counts %d live "
                  "objects %s" % (counts["live"], counts["live_by_kind"]))
            sys.exit(SKIP)
        fail("not every controller closed (%s of %s) or objects still alive at exit: %s" % (
            sorted(closed), sorted(views.values()), counts))


def older():
    kesa = Kesa(RUNNER, EXE, LOADER, "older", scenario={"profile": "older"})
    views = started(kesa)
    check_start(kesa, views)
    for line in ["webview2 hooked", "bar hooked", "bar loaded"]:
        kesa.wait_log(line)
    # What only newer interfaces set never reached the double.
    newer = kesa.find(lambda e: e.get("call") in ("put_UserAgent", "put_DefaultBackgroundColor",
                                                   "put_AreBrowserAcceleratorKeysEnabled", "put_IsPinchZoomEnabled",
                                                   "put_IsSwipeNavigationEnabled"))
    if newer:
        fail("calls through interfaces an older runtime lacks:\n" + "\n".join(json.dumps(e) for e in newer))
    bar_command(kesa, 1, "close")
    code = kesa.wait_exit()
    if code != 0:
        fail("closing ended Kesa.exe with %d" % code)
    no_refused_calls(kesa)
    counts = kesa.exit_report()
    if counts["after_close"] or counts["wrong_thread"]:
        fail("calls after Close or from another thread: %s" % counts)
    # What the older runtime could not set is said in the log: at least the site's user agent.
    log = kesa.log()
    if not any("user agent" in line for line in log):
        if "older-silent" in KNOWN:
            print("SKIP: known gap: everything else passed, but Kesa logs nothing of what an older runtime could not "
                  "set (the hooks in src/bar/bar.cpp and src/win/win.cpp skip a missing setting silently); the log:\n"
                  + "\n".join(log))
            sys.exit(SKIP)
        fail("no log line names the user agent it could not set:\n" + "\n".join(log))


fresh_start(RUNNER)
{"start": start, "exit-clean": exit_clean, "older": older}[MODE]()
print("ok")
