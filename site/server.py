#!/usr/bin/env python3
"""The demo site: a small HTTPS site on loopback that plays the Kesa site for the app and its tests.

    python3 site/server.py --port 8443 --cert .demo/cert.pem --key .demo/key.pem --state build/demo-site

See site/README.md for the pages, the request record and the control channel.
"""

import argparse
import fcntl
import json
import os
import socket
import socketserver
import ssl
import struct
import sys
import termios
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import bench_pages
import pages
import window_pages
from state import PROFILES, SiteState, json_of_size

MAX_REQUEST_BODY = 1 << 20
GAMES = ("orbit", "blocks")
SESSION_LIFETIME = 30 * 24 * 3600  # seconds


class Connections:
    """Every open connection, so "going away" can cut them all at once."""

    def __init__(self):
        self._lock = threading.Lock()
        self._socks = set()

    def add(self, sock):
        with self._lock:
            self._socks.add(sock)

    def remove(self, sock):
        with self._lock:
            self._socks.discard(sock)

    def cut_all(self):
        with self._lock:
            socks = list(self._socks)
        for s in socks:
            try:
                # The plain socket call: the TLS wrapper's own shutdown would tear its state
                # down under a thread that is still using it.
                socket.socket.shutdown(s, socket.SHUT_RDWR)
            except OSError:
                pass


class Listener(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, family, host, port, handler, site, connections, tls=None, scheme="https"):
        self.address_family = family
        self.site = site
        self.connections = connections
        self.tls = tls
        self.scheme = scheme
        super().__init__((host, port), handler)

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        socketserver.TCPServer.server_bind(self)  # without HTTPServer's name lookup
        self.server_name, self.server_port = self.server_address[:2]

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a silent client stalls nobody else.
        sock = request
        self.connections.add(sock)
        try:
            if self.tls:
                sock.settimeout(10)
                try:
                    tls_sock = self.tls.wrap_socket(sock, server_side=True)
                except (ssl.SSLError, OSError):
                    return
                self.connections.remove(sock)
                sock = tls_sock
                self.connections.add(sock)
                sock.settimeout(None)
            self.RequestHandlerClass(sock, client_address, self)
        finally:
            self.connections.remove(sock)
            try:
                sock.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass  # a client that went away is not news


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KesaDemo/1"
    sys_version = ""
    timeout = 120

    def log_message(self, fmt, *args):
        pass

    def handle(self):
        try:
            super().handle()
        except (OSError, ValueError, ssl.SSLError):
            self.close_connection = True

    def do_GET(self):
        self.serve()

    def do_POST(self):
        self.serve()

    def do_HEAD(self):
        self.serve()

    # ---- what every request goes through ----

    def serve(self):
        site = self.server.site
        body = b""
        length = int(self.headers.get("Content-Length") or 0)
        if 0 < length <= MAX_REQUEST_BODY:
            body = self.rfile.read(length)
        elif length:
            self.close_connection = True  # the unread body would be taken for the next request
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        entry = {
            "time": time.time(),
            "method": self.command,
            "scheme": self.server.scheme,
            "host": self.headers.get("Host", ""),
            "peer": self.client_address[1],  # the client's port: which connection it came over
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
        }
        if body:
            entry["body"] = body.decode("utf-8", "replace")
        site.record(entry)
        self.request_body = body
        hop = query.get("__hop", ["0"])[0]
        hop = int(hop) if hop.isdigit() else 0
        self.fault = site.take_fault(url.path, counts=hop == 0) if self.server.scheme == "https" else None
        fault = self.fault or {}

        if fault.get("stall") == "headers":
            self.stall(fault)
            self.close_connection = True
            return
        if "location" in fault:
            status = int(fault.get("redirect_status", 307 if self.command == "POST" else 302))
            self.reply(status, b"", "text/plain", [("Location", fault["location"])], with_faults=False)
            return
        if hop < int(fault.get("redirects", 0)):
            target = urllib.parse.urlunsplit(("", "", url.path, "__hop=%d" % (hop + 1), ""))
            self.reply(307 if self.command == "POST" else 302, b"", "text/plain", [("Location", target)],
                       with_faults=False)
            return
        if "status" in fault:
            status = int(fault["status"])
            text = fault.get("body")
            payload = text.encode("utf-8") if text is not None else json.dumps({"status": status}).encode()
            self.reply(status, payload, fault.get("content_type", "application/json"))
            return
        if self.server.scheme == "http":
            self.route_other_host(url)
        elif self.server.scheme == "foreign":
            self.route_foreign_host(url)
        else:
            self.route(url, query)

    def route(self, url, query):
        site = self.server.site
        path = url.path
        signed_in = site.has_session(self.cookie("kesa_session"))
        served = site.file(path)
        if served:
            self.reply(200, served[0], served[1], [("Cache-Control", "no-store")])
        elif path.startswith("/bench/"):
            self.bench(path, query, signed_in)
        elif path == "/":
            self.page(pages.home(signed_in))
        elif path == "/robots.txt":
            self.reply(200, pages.ROBOTS, "text/plain; charset=utf-8")
        elif path.startswith("/games/") and path[len("/games/"):] in GAMES:
            # The game frame comes from the site itself: the app's engine blocks plain http
            # content inside the https site.
            self.page(pages.game(signed_in, "", path[len("/games/"):]))
        elif path == "/elsewhere":
            self.page(pages.game(signed_in, "http://games.localhost:%d" % site.http_port, "orbit"))
        elif path.startswith("/play/") and path[len("/play/"):] in GAMES:
            self.reply(200, pages.play(path[len("/play/"):]), "text/html; charset=utf-8")
        elif path == "/popups":
            self.page(pages.popups(signed_in))
        elif path == "/links":
            self.page(pages.links(signed_in))
        elif path == "/long":
            self.page(pages.long_page(signed_in))
        elif path == "/download":
            self.page(pages.download(signed_in, query.get("app") == ["failed"]))
        # Pages about the game window itself (window_pages.py).
        elif path == "/window/popups":
            self.page(window_pages.popups(signed_in))
        elif path == "/window/unasked":
            self.page(window_pages.unasked(signed_in))
        elif path == "/window/leave":
            self.page(window_pages.leave(signed_in))
        elif path == "/window/full":
            self.page(window_pages.full(signed_in))
        elif path == "/window/downloads":
            self.page(window_pages.downloads(signed_in, query.get("name", ["save.dat"])))
        elif path == "/window/file":
            name = query.get("name", ["save.dat"])[0]
            disposition = "attachment; filename*=UTF-8''" + urllib.parse.quote(name, safe="")
            self.reply(200, b"KESA SAVE\n" + name.encode("utf-8", "replace") + b"\n", "application/octet-stream",
                       [("Content-Disposition", disposition), ("Cache-Control", "no-store")])
        elif path == "/window/dnd":
            self.page(window_pages.dnd(signed_in))
        elif path == "/window/ticks":
            self.page(window_pages.ticks(signed_in))
        elif path == "/window/notify":
            self.page(window_pages.notify(signed_in))
        elif path == "/window/report":
            self.reply(204, b"", "text/plain")
        elif path == "/app/signin":
            self.signin_page(signed_in, query.get("c", [None])[0])
        elif path == "/app/finish":
            self.finish(signed_in, query)
        elif path == "/api/app/start" and self.command == "POST":
            doc = self.json_body()
            ok = isinstance(doc, dict) and site.register(doc.get("code"))
            self.json(200 if ok else 400, {"status": "registered"} if ok else {"error": "bad code"})
        elif path == "/api/app/claim" and self.command == "POST":
            doc = self.json_body()
            if not isinstance(doc, dict) or not isinstance(doc.get("secret"), str):
                self.json(400, {"error": "bad secret"})
            else:
                self.json(200, site.claim(doc["secret"]))
        else:
            self.reply(404, pages.not_found(signed_in), "text/html; charset=utf-8")

    def bench(self, path, query, signed_in):
        """The drawing benchmark's pages and the beacon they report their frame counts to."""
        count = query.get("n", [""])[0]
        count = int(count) if count.isdigit() else None
        if path == "/bench/fps":
            self.reply(204, b"", "text/plain")
        elif path == "/bench/sprites":
            self.page(bench_pages.sprites(count or 600))
        elif path == "/bench/css":
            self.page(bench_pages.css(count or 150))
        elif path == "/bench/orbit":
            self.page(bench_pages.orbit_page(signed_in))
        elif path == "/bench/play/orbit":
            self.reply(200, bench_pages.orbit_play(), "text/html; charset=utf-8")
        else:
            self.reply(404, pages.not_found(signed_in), "text/html; charset=utf-8")

    def route_other_host(self, url):
        slug = url.path[len("/play/"):] if url.path.startswith("/play/") else ""
        if slug in GAMES:
            self.reply(200, pages.play(slug), "text/html; charset=utf-8")
        elif url.path == "/trap":
            self.reply(200, pages.trap(), "text/html; charset=utf-8")
        else:
            self.reply(404, b"not here\n", "text/plain")

    def route_foreign_host(self, url):
        """Another https host with a certificate of its own: only what the tests serve under "foreign:"."""
        served = self.server.site.file("foreign:" + url.path)
        if served:
            self.reply(200, served[0], served[1], [("Cache-Control", "no-store")])
        else:
            self.reply(404, b"not here\n", "text/plain")

    def signin_page(self, signed_in, challenge):
        site = self.server.site
        if self.command == "POST" and challenge:
            site.complete(challenge)
            self.reply(303, b"", "text/plain", [("Location", "/app/signin?c=" + urllib.parse.quote(challenge))])
            return
        state = site.signin_state(challenge) if challenge else None
        self.page(pages.signin(signed_in, challenge, state))

    def finish(self, signed_in, query):
        session = self.server.site.redeem(query.get("t", [""])[0])
        if not session:
            self.reply(400, pages.finish_failed(signed_in), "text/html; charset=utf-8")
            return
        to = query.get("to", ["/"])[0]
        # Only a path on this site: never another host, never "//host" or a backslash trick.
        if not to.startswith("/") or to.startswith("//") or "\\" in to or any(ord(ch) < 32 for ch in to):
            to = "/"
        # A lifetime, as a real site gives its sign-in: the session outlives the browser (or app).
        cookie = "kesa_session=%s; Path=/; Max-Age=%d; Secure; HttpOnly; SameSite=Lax" % (session, SESSION_LIFETIME)
        self.reply(302, b"", "text/plain", [("Location", to), ("Set-Cookie", cookie)])

    # ---- helpers ----

    def cookie(self, name):
        for part in (self.headers.get("Cookie") or "").split(";"):
            k, _, v = part.strip().partition("=")
            if k == name:
                return v
        return None

    def json_body(self):
        try:
            return json.loads(self.request_body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            return None

    def json(self, status, doc):
        self.reply(status, json.dumps(doc, separators=(",", ":")).encode("utf-8"), "application/json")

    def page(self, body):
        self.reply(200, body, "text/html; charset=utf-8", [("Cache-Control", "no-store")])

    def stall(self, fault):
        """Waits until the fault changes, the site goes away or stops, or `stall_seconds` pass."""
        self.server.site.wake.current().wait(fault.get("stall_seconds"))

    def reply(self, status, body, content_type, headers=(), with_faults=True):
        fault = (self.fault or {}) if with_faults else {}
        if "json_size" in fault:
            body, content_type = json_of_size(int(fault["json_size"])), "application/json"
        if fault.get("length"):
            delta = int(fault["length"])
            body = body[:len(body) + delta] if delta < 0 else body + b"\n" * delta
        if fault.get("wrong_digest") and body:
            body = body[:-1] + bytes([body[-1] ^ 0x5A])
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        if fault:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command == "HEAD" or status in (204, 304):
            return
        half = len(body) // 2
        if fault.get("stall") == "body":
            self.wfile.write(body[:half])
            self.stall(fault)
        elif fault.get("reset"):
            self.wfile.write(body[:half])
            self.reset()
        elif fault.get("rate"):
            self.trickle(body, int(fault["rate"]))
        else:
            self.wfile.write(body)

    def trickle(self, body, rate):
        step = max(1, rate // 20)
        wake = self.server.site.wake.current()
        for i in range(0, len(body), step):
            self.wfile.write(body[i:i + step])
            if wake.wait(step / rate):
                return  # the site stops or goes away

    def reset(self):
        # Linger zero turns the close into a reset; detaching first makes the close real even
        # though the request's file objects still refer to the socket.
        # The bytes already written must reach the client first: a reset drops unsent ones.
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            unsent = fcntl.ioctl(self.connection.fileno(), termios.TIOCOUTQ, struct.pack("i", 0))
            if struct.unpack("i", unsent)[0] == 0:
                break
            time.sleep(0.001)
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        os.close(self.connection.detach())
        self.close_connection = True


class Control(BaseHTTPRequestHandler):
    """The test's control channel: plain HTTP on 127.0.0.1, on a port of its own (see README)."""

    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def dispatch(self):
        try:
            self.control()
        except (KeyError, ValueError, TypeError) as e:
            self.answer(400, {"error": "bad control request: %r" % e})

    def control(self):
        app = self.server.app
        site = app.site
        url = urllib.parse.urlsplit(self.path)
        q = {k: v[-1] for k, v in urllib.parse.parse_qs(url.query).items()}
        raw = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        try:
            doc = json.loads(raw) if raw and url.path != "/__control/file" else {}
        except ValueError:
            return self.answer(400, {"error": "not json"})
        name = url.path[len("/__control/"):] if url.path.startswith("/__control/") else ""
        if name == "ping":
            return self.answer(200, app.ports())
        if name == "reset":
            site.reset()
            return self.answer(200, {})
        if name == "fault":
            site.set_fault(doc["path"], {k: v for k, v in doc.items() if k != "path"})
            return self.answer(200, {})
        if name == "file":
            site.set_file(q["path"], raw, q.get("type", "application/octet-stream"))
            return self.answer(200, {"size": len(raw)})
        if name == "release":
            if doc.get("profile", "linux") not in PROFILES:
                return self.answer(400, {"error": "unknown profile"})
            return self.answer(200, site.set_release(doc))
        if name == "signin":
            action = doc.get("action")
            if action not in ("complete", "expire"):
                return self.answer(400, {"error": "action is complete or expire"})
            c = (site.complete if action == "complete" else site.expire)(doc.get("challenge"))
            return self.answer(200 if c else 404, {"challenge": c})
        if name == "signins":
            return self.answer(200, site.signins_view())
        if name == "requests":
            return self.answer(200, site.requests_since(int(q.get("since", 0))))
        if name == "wait":
            i, r = site.wait_for(q["path"], q.get("method"), int(q.get("since", 0)), float(q.get("timeout", 10)))
            return self.answer(200 if r else 408, {"index": i, "request": r})
        if name == "away":
            app.go_away()
            return self.answer(200, {})
        if name == "back":
            app.come_back()
            return self.answer(200, {})
        if name == "stop":
            self.answer(200, {})
            site.stopping.set()
            return None
        return self.answer(404, {"error": "no such control"})

    def answer(self, status, doc):
        body = json.dumps(doc).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class App:
    def __init__(self, args):
        self.args = args
        self.site = SiteState(args.state, args.site_host, args.release)
        self.connections = Connections()
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(args.cert, args.key)
        self.foreign_tls = None
        if args.foreign_cert:
            self.foreign_tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.foreign_tls.load_cert_chain(args.foreign_cert, args.foreign_key)
        self.site_listeners = []
        self.others = []
        self.lock = threading.Lock()

    def listen_pair(self, port, make):
        """Binds 127.0.0.1 and ::1 on one port; port 0 picks a free port that both families have."""
        for _ in range(20):
            v4 = make(socket.AF_INET, "127.0.0.1", port)
            try:
                v6 = make(socket.AF_INET6, "::1", v4.server_address[1])
            except OSError:
                if port == 0 and socket.has_ipv6 and self.ipv6_works():
                    v4.server_close()
                    continue
                return [v4]
            return [v4, v6]
        raise OSError("no port free on both loopback addresses")

    @staticmethod
    def ipv6_works():
        try:
            with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
                s.bind(("::1", 0))
            return True
        except OSError:
            return False

    def site_listener(self, family, host, port):
        return Listener(family, host, port, Handler, self.site, self.connections, self.tls, "https")

    def start(self):
        self.site_listeners = self.listen_pair(self.args.port, self.site_listener)
        self.site.port = self.site_listeners[0].server_address[1]
        self.others = self.listen_pair(
            self.args.http_port,
            lambda f, h, p: Listener(f, h, p, Handler, self.site, self.connections, None, "http"))
        self.site.http_port = self.others[0].server_address[1]
        self.site.foreign_port = 0
        if self.foreign_tls:
            foreign = self.listen_pair(
                0, lambda f, h, p: Listener(f, h, p, Handler, self.site, self.connections, self.foreign_tls, "foreign"))
            self.site.foreign_port = foreign[0].server_address[1]
            self.others = foreign + self.others
        control = ThreadingHTTPServer(("127.0.0.1", self.args.control_port), Control)
        control.daemon_threads = True
        control.app = self
        self.others.append(control)
        self.site.reset()
        for server in self.site_listeners + self.others:
            self.run(server)

    @staticmethod
    def run(server):
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()

    def ports(self):
        return {"port": self.site.port, "http_port": self.site.http_port, "foreign_port": self.site.foreign_port,
                "control_port": self.others[-1].server_address[1], "pid": os.getpid()}

    def go_away(self):
        with self.lock:
            for server in self.site_listeners:
                server.shutdown()
                server.server_close()
            self.site_listeners = []
        self.connections.cut_all()
        self.site.wake.bump()

    def come_back(self):
        with self.lock:
            if not self.site_listeners:
                self.site_listeners = self.listen_pair(self.site.port, self.site_listener)
                for server in self.site_listeners:
                    self.run(server)


def main():
    p = argparse.ArgumentParser(description="The Kesa demo site")
    p.add_argument("--port", type=int, default=8443, help="HTTPS port of the site; 0 picks one")
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--state", required=True, help="folder for requests.jsonl and ready.json")
    p.add_argument("--http-port", type=int, default=0, help="plain http port for the other host's games")
    p.add_argument("--foreign-cert", help="certificate of a second https host, evil.localhost, for attack tests")
    p.add_argument("--foreign-key")
    p.add_argument("--control-port", type=int, default=0, help="the tests' control channel on 127.0.0.1")
    p.add_argument("--site-host", default="kesa.localhost")
    p.add_argument("--release", default="0.3.4", help="version of the release listed at start")
    p.add_argument("--exit-with-stdin", action="store_true", help="stop when standard input closes")
    args = p.parse_args()

    os.makedirs(args.state, exist_ok=True)
    app = App(args)
    app.start()
    ready = json.dumps(app.ports())
    with open(os.path.join(args.state, "ready.json.tmp"), "w") as f:
        f.write(ready)
    os.replace(os.path.join(args.state, "ready.json.tmp"), os.path.join(args.state, "ready.json"))
    print(ready, flush=True)

    import signal
    signal.signal(signal.SIGTERM, lambda *_: app.site.stopping.set())
    signal.signal(signal.SIGINT, lambda *_: app.site.stopping.set())
    if args.exit_with_stdin:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            app.site.stopping.set()
        threading.Thread(target=watch, daemon=True).start()
    while not app.site.stopping.wait(1):
        pass
    # Stalled replies wake up and their connections close; nobody waits on a stopped site.
    app.site.wake.bump()
    app.connections.cut_all()
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
