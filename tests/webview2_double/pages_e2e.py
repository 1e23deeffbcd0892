#!/usr/bin/env python3
"""Kesa.exe under Wine with the WebView2 runtime's double: what the site view does with the
pages the runtime shows, one scenario each, on the virtual display of tests/support/x-session.sh.

pages_e2e.py MODE SITE_ORIGIN LOADER WINE_RUNNER... KESA_EXE

download:     a link whose answer is a file ends its navigation aborted (9): the page stays,
              the file is saved and the toast says so; no failure page.
http-404:     the site's own 404 page is a page shown (logged as loaded), not replaced.
certificate:  the demo certificate on the site's host is trusted; another certificate is left
              to the runtime (its error page, no offline page).
timeout:      a server that never answers is stopped at the time limit: the offline page.
error-page:   the runtime's own error page starting is no page of the site: nothing pushed.
frame-crash:  a crashed frame of the site reloads the page; another host's frame is logged.
late-push:    a push that came before the page's DOM was ready is given again once it is.
toast:        a download that ends while a local page is shown toasts on the next site page only.
"""
import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from harness import Kesa, fail, fresh_start  # noqa: E402

MODE, ORIGIN, LOADER, RUNNER, EXE = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:-1], sys.argv[-1]
LOCAL = "https://app.kesa.invalid/"
OTHER_PEM = "-----BEGIN CERTIFICATE-----\nTUlJQm90aGVy\n-----END CERTIFICATE-----\n"


def started(kesa):
    kesa.wait_trace({"event": "NavigationCompleted", "view": "bar", "success": True})
    first = kesa.wait_trace({"call": "Navigate", "view": "site", "uri": ORIGIN + "/"})
    kesa.wait_trace({"event": "NavigationCompleted", "view": "site", "success": True}, after=first["seq"])
    return kesa.last_seq()


def go(kesa, uri):
    """The site's page navigates; its NavigationStarting."""
    mark = kesa.last_seq()
    kesa.send({"raise": "navigate", "view": "site", "uri": uri})
    return kesa.wait_trace({"event": "NavigationStarting", "view": "site", "uri": uri}, after=mark)


def no_failed_page(kesa, after):
    failed = kesa.find(lambda e: e.get("call") == "Navigate" and "failed.html" in e.get("uri", ""), after)
    if failed:
        fail("the view was sent to a failure page: %s\nthe log:\n%s" % (failed, "\n".join(kesa.log())))


def pushes(kesa, after, test):
    return kesa.find(lambda e: e.get("call") == "ExecuteScript" and e.get("view") == "site"
                     and "__kesaApp" in e.get("head", "") and test(e), after)


def close_cleanly(kesa):
    kesa.send({"raise": "web_message", "view": "bar", "json": {"id": 99, "command": "close"}})
    code = kesa.wait_exit()
    counts = kesa.exit_report()
    if code != 0 or counts["after_close"] or counts["wrong_thread"]:
        fail("exit code %d, counts %s" % (code, counts))


def download():
    kesa = Kesa(RUNNER, EXE, LOADER, "download", scenario={"pages": [{"prefix": ORIGIN + "/file.zip", "download": True}]})
    mark = started(kesa)
    starting = go(kesa, ORIGIN + "/file.zip")
    kesa.wait_trace({"event": "NavigationCompleted", "view": "site", "id": starting["id"], "web_error_status": 9})
    kesa.wait_trace({"event": "DownloadStarting", "view": "site", "cancel": False}, after=mark)
    kesa.wait_trace(lambda e: pushes(kesa, mark, lambda p: "Kesa saved file.zip" in p["head"]), after=mark)
    no_failed_page(kesa, mark)
    close_cleanly(kesa)


def http_404():
    kesa = Kesa(RUNNER, EXE, LOADER, "http-404", scenario={"pages": [{"prefix": ORIGIN + "/missing", "http_status": 404}]})
    mark = started(kesa)
    starting = go(kesa, ORIGIN + "/missing")
    kesa.wait_trace({"event": "NavigationCompleted", "view": "site", "id": starting["id"], "success": False})
    kesa.wait_log("loaded " + ORIGIN + "/missing")
    no_failed_page(kesa, mark)
    close_cleanly(kesa)


def certificate():
    pem = pathlib.Path(os.environ["KESA_DEMO_CERT"]).read_text()
    kesa = Kesa(RUNNER, EXE, LOADER, "certificate", scenario={"pages": [
        {"prefix": ORIGIN + "/other", "certificate": OTHER_PEM},
        {"prefix": ORIGIN + "/", "certificate": pem}]})
    mark = started(kesa)
    if not kesa.find({"event": "ServerCertificateErrorDetected", "uri": ORIGIN + "/", "action": 0}):
        fail("the demo certificate was not trusted on the site's host:\n" + kesa.show_trace())
    starting = go(kesa, ORIGIN + "/other")
    # Left to the runtime: its default action, its error page, and no offline page.
    kesa.wait_trace({"event": "ServerCertificateErrorDetected", "uri": ORIGIN + "/other", "action": 2}, after=mark)
    kesa.wait_trace({"event": "NavigationCompleted", "view": "site", "id": starting["id"], "web_error_status": 5})
    kesa.wait_log("page failed: WebView2 error 5")
    after = kesa.find(lambda e: e.get("call") == "Navigate" and e.get("view") == "site", mark)
    if after:
        fail("the view was sent elsewhere after a certificate error: %s" % after)
    close_cleanly(kesa)


def timeout():
    os.environ["KESA_TEST_NAVIGATION_TIMEOUT_MS"] = "1500"
    kesa = Kesa(RUNNER, EXE, LOADER, "timeout", scenario={"pages": [{"prefix": ORIGIN + "/slow", "stall": True}]})
    mark = started(kesa)
    go(kesa, ORIGIN + "/slow")
    kesa.wait_trace({"call": "Stop", "view": "site"}, after=mark, bound=30)
    kesa.wait_trace(lambda e: e.get("call") == "Navigate" and e.get("view") == "site"
                    and e.get("uri", "").startswith(LOCAL + "offline.html?to="), after=mark)
    kesa.wait_log("page failed: WebView2 error 7")
    close_cleanly(kesa)


def error_page():
    # The error page stays a while before its navigation completes: time for a push into it.
    kesa = Kesa(RUNNER, EXE, LOADER, "error-page", scenario={"dom_ms": 1500,
                                                             "pages": [{"prefix": ORIGIN + "/broken", "error": 16}]})
    mark = started(kesa)
    starting = go(kesa, ORIGIN + "/broken")
    kesa.wait_trace({"event": "ContentLoading", "view": "site", "id": starting["id"], "error_page": True})
    kesa.wait_trace({"event": "NavigationCompleted", "view": "site", "id": starting["id"]})
    # A page of the site after it gets its push: whatever the error page got came before.
    again = go(kesa, ORIGIN + "/")
    kesa.wait_trace(lambda e: pushes(kesa, again["seq"], lambda p: p["source"] == ORIGIN + "/"), after=mark)
    wrong = pushes(kesa, mark, lambda p: p["source"] == ORIGIN + "/broken")
    if wrong:
        fail("pushed into the runtime's error page: %s" % wrong)
    close_cleanly(kesa)


def frame_crash():
    kesa = Kesa(RUNNER, EXE, LOADER, "frame-crash")
    mark = started(kesa)
    kesa.send({"raise": "process_failed", "view": "site", "kind": "frame_render_process_exited",
               "frames": [{"source": "https://ads.example/slot"}]})
    kesa.wait_log("web view site: a frame's process ended (https://ads.example/slot)")
    kesa.send({"raise": "process_failed", "view": "site", "kind": "frame_render_process_exited",
               "frames": [{"name": "game", "source": ORIGIN + "/embed/1"}]})
    kesa.wait_log("site web process crashed: loading its page again")
    kesa.wait_trace({"call": "Navigate", "view": "site", "uri": ORIGIN + "/"}, after=mark)
    reloads = kesa.find({"call": "Navigate", "view": "site"}, mark)
    if len(reloads) != 1:
        fail("navigations after the two frame crashes: %s" % reloads)
    close_cleanly(kesa)


def late_push():
    # The DOM is ready well after the page starts: the start's push comes before it.
    kesa = Kesa(RUNNER, EXE, LOADER, "late-push", scenario={"dom_ms": 800})
    started(kesa)
    kesa.wait_trace(lambda e: pushes(kesa, 0, lambda p: p["source"] == ORIGIN + "/" and p["overlay"]), bound=20)
    close_cleanly(kesa)


def toast():
    kesa = Kesa(RUNNER, EXE, LOADER, "toast", scenario={"pages": [{"prefix": ORIGIN + "/gone", "error": 12}]})
    mark = started(kesa)
    kesa.send({"raise": "download", "view": "site", "uri": ORIGIN + "/file.zip", "after_ms": 3000})
    go(kesa, ORIGIN + "/gone")
    offline = kesa.wait_trace(lambda e: e.get("event") == "NavigationCompleted" and e.get("view") == "site"
                              and e.get("success") and kesa.find(lambda n: n.get("call") == "Navigate" and
                                                                 n.get("uri", "").startswith(LOCAL + "offline.html"),
                                                                 mark), after=mark)
    ended = kesa.wait_trace({"event": "StateChanged", "state": "completed"}, after=offline["seq"])
    back = go(kesa, ORIGIN + "/")
    kesa.wait_trace(lambda e: pushes(kesa, back["seq"], lambda p: p["source"] == ORIGIN + "/"
                                     and "Kesa saved file.zip" in p["head"]), after=back["seq"])
    wrong = pushes(kesa, ended["seq"], lambda p: p["source"].startswith(LOCAL))
    if wrong:
        fail("the toast was pushed into a local page: %s" % wrong)
    close_cleanly(kesa)


fresh_start(RUNNER)
{"download": download, "http-404": http_404, "certificate": certificate, "timeout": timeout,
 "error-page": error_page, "frame-crash": frame_crash, "late-push": late_push, "toast": toast}[MODE]()
print("ok")
