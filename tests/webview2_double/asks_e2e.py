#!/usr/bin/env python3
"""Kesa.exe under Wine with the WebView2 runtime's double: what the site's pages ask beside
navigations, one scenario each, on the virtual display of tests/support/x-session.sh.

asks_e2e.py MODE SITE_ORIGIN LOADER WINE_RUNNER... KESA_EXE

new-window:   window.open without the user's action opens nothing, from the page or an ad frame;
              with it, a site page opens in the view and another host's in the browser.
permission:   a frame's notification request is refused without a question, a camera request is
              refused; the top page's is asked on the window's own question, whose answer is kept
              in the data folder and given at once the next time; the page's notification is
              shown by the app, not the runtime.
card-request: a card's button asks the app by a request the view claims (never a navigation, so
              the page's beforeunload never runs): the top page's with its key starts the sign-in;
              a frame's or a worker's never reaches the app.
"""
import json
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from harness import Kesa, data_folders, fail, fresh_start, kesa_window, prefix_of, wait_until, x  # noqa: E402

MODE, ORIGIN, LOADER, RUNNER, EXE = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:-1], sys.argv[-1]


def started(kesa, origin):
    """Both views on their pages, the site view on the site."""
    kesa.wait_trace({"event": "NavigationCompleted", "view": "bar", "success": True})
    asked = kesa.wait_trace({"call": "Navigate", "view": "site", "uri": origin + "/"})
    kesa.wait_trace({"event": "NavigationCompleted", "view": "site", "success": True}, after=asked["seq"])


def close_cleanly(kesa):
    """The bar's close: exit code 0 and nothing of the runtime's left alive or used after Close."""
    kesa.send({"raise": "web_message", "view": "bar", "json": {"id": 99, "command": "close"}})
    code = kesa.wait_exit()
    counts = kesa.exit_report()
    if code != 0 or counts["live"] or counts["after_close"] or counts["wrong_thread"] or kesa.faults():
        fail("exit code %d, counts %s\nthe trace:\n%s" % (code, counts, kesa.show_trace()))


def raised(kesa, action, event):
    """Sends the action and answers the trace line the double wrote for it."""
    mark = kesa.last_seq()
    kesa.send(dict(action, view="site"))
    return kesa.wait_trace(dict(event, view="site"), after=mark)


def opened_urls(after=0):
    """What the prefix's browser was given, from its `after`th address on (the file outlives runs)."""
    opened = prefix_of(RUNNER) / "opened-urls"
    return (opened.read_text().splitlines() if opened.exists() else [])[after:]


def new_window():
    before = len(opened_urls())
    kesa = Kesa(RUNNER, EXE, LOADER, "new-window")
    started(kesa, ORIGIN)
    cases = [  # address, the user's action, what happens
        (ORIGIN + "/games/ad-popup", False, None),
        ("https://ads.example/pop-under", False, None),  # an ad frame's
        (ORIGIN + "/games/2", True, "view"),
        ("https://ads.example/landing", True, "browser"),  # an ad frame's, clicked
    ]
    for uri, user, _ in cases:
        line = raised(kesa, {"raise": "new_window", "uri": uri, "user": user}, {"event": "NewWindowRequested", "uri": uri})
        if not line["handled"] or line["new_window"]:
            fail("the runtime was left to open a window for %s: %s" % (uri, line))
    kesa.wait_trace({"call": "Navigate", "view": "site", "uri": ORIGIN + "/games/2"})
    wait_until("the browser to be given the clicked ad", lambda: "https://ads.example/landing" in opened_urls(before))
    for uri, _, where in cases:
        in_view = bool(kesa.find({"call": "Navigate", "view": "site", "uri": uri}))
        in_browser = uri in opened_urls(before)
        if (where == "view") != in_view or (where == "browser") != in_browser:
            fail("%s: in the view %s, in the browser %s, expected %s\nthe trace:\n%s" % (
                uri, in_view, in_browser, where, kesa.show_trace()))
    close_cleanly(kesa)


def question_shown(kesa):
    return [c for parent in kesa.windows()["parents"] for c in parent if c["window"] == "KesaQuestion" and c["visible"]]


def permission():
    kesa = Kesa(RUNNER, EXE, LOADER, "permission")
    started(kesa, ORIGIN)
    line = raised(kesa, {"raise": "permission", "kind": "notifications", "frame": "ad", "uri": "https://ads.example/"},
                  {"event": "PermissionRequested", "frame": "ad"})
    if line.get("state") != "deny" or not line["handled"] or line["saves_in_profile"]:
        fail("a frame's notification request: %s" % line)
    line = raised(kesa, {"raise": "permission", "kind": "camera", "uri": ORIGIN + "/"},
                  {"event": "PermissionRequested", "kind": "camera"})
    if line.get("state") != "deny":
        fail("the page's camera request: %s" % line)
    if question_shown(kesa):
        fail("a question was asked for a frame or the camera")
    line = raised(kesa, {"raise": "permission", "kind": "notifications", "uri": ORIGIN + "/"},
                  {"event": "PermissionRequested", "kind": "notifications"})
    if not line.get("deferred") or line["saves_in_profile"]:
        fail("the page's notification request was not left to the question: %s" % line)
    kesa.wait_log("notifications asked")
    card = wait_until("the question on the window", lambda: question_shown(kesa), bound=20)[0]
    # The window's own, above both views; nothing a page sends answers it, only a press.
    labels = kesa.labels()
    order = [c["window"] for p in kesa.windows()["parents"] if any(c["window"] == "KesaQuestion" for c in p) for c in p]
    under = [i for i, w in enumerate(order) if labels.get(w) in ("site", "bar")]
    if len(under) != 2 or order.index("KesaQuestion") > min(under):
        fail("the question is not one window above both views: %s" % order)
    mark = kesa.last_seq()
    kesa.send({"raise": "web_message", "view": "site", "json": {"notify": "allow"}})
    kesa.send({"raise": "web_message", "view": "bar", "json": {"id": 7, "command": "notify", "answer": "allow"}})
    kesa.wait_trace({"event": "WebMessageReceived", "view": "bar"}, after=mark)
    kesa.windows()  # after the messages, through the same loop
    if kesa.find({"completed": "PermissionRequested"}, mark) or not question_shown(kesa):
        fail("a page's message answered the window's question")
    # Its "Allow" button, the left one at the foot of the card (96 dpi).
    left, _, right, bottom = card["rect"]
    window = kesa_window()
    mark = kesa.last_seq()
    x("xdotool", "mousemove", "--window", window, str(left + (right - left) // 4), str(bottom - 22 - 18), "click", "1")
    kesa.wait_trace({"completed": "PermissionRequested", "state": "allow"}, after=mark, bound=20)
    kept = [json.loads((f / "notifications.json").read_text()) for f in data_folders(RUNNER) if (f / "notifications.json").exists()]
    if kept != [{"allowed": True}]:
        fail("the answer kept in the data folder: %s" % kept)
    # Asked again: answered from what was kept, without a question.
    mark = kesa.last_seq()
    raised(kesa, {"raise": "permission", "kind": "notifications", "uri": ORIGIN + "/"}, {"event": "PermissionRequested"})
    kesa.wait_trace({"completed": "PermissionRequested", "state": "allow"}, after=mark)
    if question_shown(kesa):
        fail("asked again although the answer was kept")
    # The page's notification is the app's to show, as Kesa's.
    line = raised(kesa, {"raise": "notification", "title": "Your turn", "body": "Game 2 is waiting"},
                  {"event": "NotificationReceived"})
    if not line["handled"]:
        fail("the runtime was left to show the site's notification: %s" % line)
    kesa.wait_trace({"call": "Notification.ReportShown", "title": "Your turn"}, bound=20)
    close_cleanly(kesa)


def signing_in(entry):
    """A push that shows the sign-in's first card."""
    return entry.get("call") == "ExecuteScript" and '"signin":"starting"' in entry.get("head", "") + entry.get("tail", "")


def card_request():
    kesa = Kesa(RUNNER, EXE, LOADER, "card-request")
    started(kesa, ORIGIN)
    site = [c for c, label in kesa.labels().items() if label == "site"]
    scripts = kesa.find(lambda e: e.get("call") == "AddScriptToExecuteOnDocumentCreated" and e.get("on") in site)
    if not scripts or scripts[-1]["marks"]:
        fail("the overlay was not told how to ask the app: %s" % scripts)
    push = wait_until("a push with the sign-in key", lambda: [
        e for e in kesa.find({"call": "ExecuteScript", "view": "site"}) if '"signin":"' in e["tail"]])[-1]
    key = re.search(r'"signin":"([^"]+)"', push["tail"]).group(1)
    address = ORIGIN + "/app/signin?kesa-key=" + key
    top = ORIGIN + "/"
    # A frame of another origin, and the site's service worker, with the key they could have seen.
    frame = raised(kesa, {"raise": "fetch", "uri": address, "cross_origin_frame": True,
                          "headers": {"Referer": "https://ads.example/frame"}}, {"event": "WebResourceRequested", "uri": address})
    worker = raised(kesa, {"raise": "fetch", "uri": address, "source": "service_worker", "headers": {"Referer": top}},
                    {"event": "WebResourceRequested", "uri": address})
    if (frame.get("response") or {}).get("status") != 403 or worker.get("filtered") is not False:
        fail("a frame's request: %s; a worker's: %s" % (frame, worker))
    if kesa.find(signing_in):
        fail("a frame's request started the sign-in")
    mark = kesa.last_seq()
    page = raised(kesa, {"raise": "fetch", "uri": address, "headers": {"Referer": top}}, {"event": "WebResourceRequested", "uri": address})
    if (page.get("response") or {}).get("status") != 204:
        fail("the page's request was not claimed: %s" % page)
    kesa.wait_trace(signing_in, after=mark)
    if kesa.find(lambda e: e.get("event") == "NavigationStarting" and "/app/" in e.get("uri", "")):
        fail("the card's request became a navigation")
    close_cleanly(kesa)


fresh_start(RUNNER)
{"new-window": new_window, "permission": permission, "card-request": card_request}[MODE]()
print("ok")
