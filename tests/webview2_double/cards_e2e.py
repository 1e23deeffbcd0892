#!/usr/bin/env python3
"""Kesa.exe under Wine with the WebView2 runtime's double: what a page asks of the window (full
screen, a card when it stops answering), the title bar's zoom, and the window's own cards above
both views, one scenario each, on the virtual display of tests/support/x-session.sh.

cards_e2e.py MODE SITE_ORIGIN LOADER WINE_RUNNER... KESA_EXE

hang:         three reports 3 s apart that the page does not answer give one card above the
              site view, with the keyboard in it; it goes when the page answers again.
hang-keys:    Tab moves between Wait and Reload, Escape means Wait (the next report does not
              bring the card straight back), Enter on Reload makes the view again on its page.
              Not in CTest yet: under the virtual display it has not finished in 300 s.
full-screen:  a page element going full screen takes the window to full screen as F11 does
              (the bar hidden, the toast); leaving it comes back; F11 leaves it for the page too.
bar-zoom:     the title bar keeps no zoom: neither one its site kept from before, nor Ctrl+wheel,
              also after the views are made again.
"""
import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from harness import Kesa, fail, fresh_start, kesa_window, wait_until, x  # noqa: E402

MODE, ORIGIN, LOADER, RUNNER, EXE = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:-1], sys.argv[-1]
LOCAL = "https://app.kesa.invalid"
BAR_LOADED = {"event": "NavigationCompleted", "view": "bar", "success": True}
BROWSER_EXIT = {"raise": "process_failed", "view": "site", "kind": "browser_process_exited"}
UNRESPONSIVE = {"event": "ProcessFailed", "kind": "render_process_unresponsive"}
ASKED = "site web process is not responding: asking the user"


def started(kesa, after=0):
    """Both views made and on their pages (after trace line `after`)."""
    kesa.wait_trace(BAR_LOADED, after=after)
    site = lambda e: e.get("view") != "bar"  # noqa: E731
    kesa.wait_trace(lambda e: e.get("event") == "NavigationCompleted" and site(e) and e.get("success")
                    and kesa.find(lambda n: n.get("call") == "Navigate" and site(n) and n.get("uri") == ORIGIN + "/",
                                  after), after=after)


def close_cleanly(kesa):
    """The bar's close ends Kesa with 0, and nothing was asked of a closed view or from another
    thread (what is left alive at exit is win32_double_exit-clean's to judge)."""
    kesa.send({"raise": "web_message", "view": "bar", "json": {"id": 99, "command": "close"}})
    code = kesa.wait_exit()
    counts = kesa.exit_report()
    if code != 0 or counts["after_close"] or counts["wrong_thread"] or kesa.faults():
        fail("exit code %d, counts %s, faults %s" % (code, counts, kesa.faults()))


def children(kesa):
    """The views' parent's children, top first, and the focus: [(name, visible, rect)], focus."""
    report = kesa.windows()
    parents = report["parents"]
    if len(parents) != 1:
        fail("the views' parents: %s" % parents)
    return [(c["window"], c["visible"], c["rect"]) for c in parents[0]], report["focus"]


def views(kesa):
    labels = kesa.labels()
    return {labels[c]: c for c in labels if labels[c] in ("site", "bar")}


def shown(kesa, name):
    return [c for c in children(kesa)[0] if c[0] == name and c[1]]


def above_views(kesa, name):
    """The visible window of that class is above both views' windows."""
    kids, _ = children(kesa)
    ids = set(views(kesa).values())
    order = [c[0] for c in kids]
    at = [i for i, c in enumerate(kids) if c[0] == name and c[1]]
    under = [i for i, c in enumerate(kids) if c[0] in ids]
    if len(at) != 1 or not under or at[0] > min(under):
        fail("%s is not one window above both views; the window's children, top first: %s" % (name, kids))
    return kids[at[0]]


def count_log(kesa, line):
    return kesa.log().count(line)


def hang_starts(kesa, reports=3):
    mark = kesa.last_seq()
    kesa.send({"raise": "unresponsive", "view": "site", "reports": reports, "every_ms": 3000})
    kesa.wait_trace(UNRESPONSIVE, after=mark)
    return mark


def hang():
    kesa = Kesa(RUNNER, EXE, LOADER, "hang")
    started(kesa)
    mark = hang_starts(kesa)
    wait_until("three reports", lambda: len(kesa.find(UNRESPONSIVE, after=mark)) >= 3, bound=30)
    card = above_views(kesa, "KesaHangCard")
    site_rect = [c[2] for c in children(kesa)[0] if c[0] == views(kesa)["site"]][0]
    middle = lambda r: ((r[0] + r[2]) // 2, (r[1] + r[3]) // 2)  # noqa: E731
    if abs(middle(card[2])[0] - middle(site_rect)[0]) > 2 or abs(middle(card[2])[1] - middle(site_rect)[1]) > 2:
        fail("the card %s is not in the middle of the site view %s" % (card[2], site_rect))
    if count_log(kesa, ASKED) != 1:
        fail("asked %d times for three reports:\n%s" % (count_log(kesa, ASKED), "\n".join(kesa.log())))
    focus = children(kesa)[1]
    if focus != "Button":
        fail("the keyboard is in %s, not in the card" % focus)
    kesa.send({"raise": "responsive", "view": "site"})
    wait_until("the card to go once the page answers", lambda: not shown(kesa, "KesaHangCard"), bound=20)
    close_cleanly(kesa)


def hang_keys():
    kesa = Kesa(RUNNER, EXE, LOADER, "hang-keys")
    started(kesa)
    window = kesa_window()
    hang_starts(kesa, reports=8)
    wait_until("the card", lambda: shown(kesa, "KesaHangCard"), bound=20)
    x("xdotool", "windowactivate", "--sync", window)
    # Escape means Wait: the card goes, and the report 3 s later does not bring it back.
    x("xdotool", "key", "Escape")
    wait_until("Escape to take the card away", lambda: not shown(kesa, "KesaHangCard"), bound=20)
    mark = kesa.last_seq()
    kesa.wait_trace(UNRESPONSIVE, after=mark, bound=20)
    if shown(kesa, "KesaHangCard") or count_log(kesa, ASKED) != 1:
        fail("the card came back %d s after Wait" % 3)
    # Another while without an answer: asked again, and Tab, Enter reach Reload.
    kesa.send({"raise": "responsive", "view": "site"})
    hang_starts(kesa, reports=1)
    wait_until("the card again", lambda: shown(kesa, "KesaHangCard"), bound=20)
    site = views(kesa)["site"]
    mark = kesa.last_seq()
    x("xdotool", "windowactivate", "--sync", window)
    x("xdotool", "key", "Tab", "Return")
    made = kesa.wait_trace({"completed": "CreateCoreWebView2Controller"}, after=mark, bound=20)
    kesa.wait_trace({"call": "Navigate", "on": made["on"], "uri": ORIGIN + "/"}, after=mark)
    if not kesa.find({"call": "Close", "on": site}, after=mark):
        fail("the stuck view's controller was not closed:\n" + kesa.show_trace())
    wait_until("the card to go", lambda: not shown(kesa, "KesaHangCard"), bound=20)
    close_cleanly(kesa)


def full_screen():
    kesa = Kesa(RUNNER, EXE, LOADER, "full-screen")
    started(kesa)
    before = len(kesa.log())
    kesa.send({"raise": "full_screen_element", "view": "site", "value": True})
    kesa.wait_log("full screen on", after=before)
    bar = views(kesa)["bar"]
    wait_until("the bar to hide", lambda: not [c for c in children(kesa)[0] if c[0] == bar and c[1]], bound=20)
    above_views(kesa, "KesaNotice")
    before = len(kesa.log())
    kesa.send({"raise": "full_screen_element", "view": "site", "value": False})
    kesa.wait_log("full screen off", after=before)
    wait_until("the bar to come back", lambda: [c for c in children(kesa)[0] if c[0] == bar and c[1]], bound=20)
    # In full screen for the page, F11 leaves it for the page as well.
    kesa.send({"raise": "full_screen_element", "view": "site", "value": True})
    kesa.wait_log("full screen on", after=before)
    before = len(kesa.log())
    mark = kesa.last_seq()
    kesa.send({"raise": "accelerator_key", "view": "site", "key": 122, "kind": "key_down"})
    kesa.wait_log("full screen off", after=before)
    kesa.wait_trace(lambda e: e.get("call") == "ExecuteScript" and e.get("view") == "site"
                    and "exitFullscreen" in e.get("head", ""), after=mark, bound=20)
    if kesa.log()[before:].count("full screen on"):
        fail("full screen came back:\n" + "\n".join(kesa.log()))
    close_cleanly(kesa)


def bar_zoom_now(kesa, controller):
    """The bar's zoom as the trace last tells it."""
    zoom = 1.0
    for e in kesa.find({"on": controller}):
        if e.get("event") in ("ZoomFactorChanged", "MouseWheel"):
            zoom = e["zoom"]
        elif e.get("call") == "put_ZoomFactor":
            zoom = e["value"]
    return zoom


def bar_zoom():
    kesa = Kesa(RUNNER, EXE, LOADER, "bar-zoom", scenario={"zoom": {LOCAL: 1.25}})
    started(kesa)
    for round in ["first", "made again"]:
        bar = views(kesa)["bar"]
        if not kesa.find({"call": "put_IsZoomControlEnabled", "on": bar, "value": False}):
            fail("%s: zoom control is on in the bar:\n%s" % (round, kesa.show_trace()))
        if bar_zoom_now(kesa, bar) != 1.0:
            fail("%s: the bar is zoomed to %s" % (round, bar_zoom_now(kesa, bar)))
        mark = kesa.last_seq()
        kesa.send({"raise": "wheel", "view": "bar", "ctrl": True, "delta": 120})
        wheel = kesa.wait_trace({"event": "MouseWheel", "on": bar}, after=mark)
        if wheel["zoom"] != 1.0 or bar_zoom_now(kesa, bar) != 1.0:
            fail("%s: Ctrl+wheel zoomed the bar to %s" % (round, bar_zoom_now(kesa, bar)))
        if round == "first":
            mark = kesa.last_seq()
            kesa.send(BROWSER_EXIT)
            exited = kesa.wait_trace({"event": "BrowserProcessExited"}, after=mark)
            started(kesa, after=exited["seq"])
    close_cleanly(kesa)


fresh_start(RUNNER)
{"hang": hang, "hang-keys": hang_keys, "full-screen": full_screen, "bar-zoom": bar_zoom}[MODE]()
print("ok")
