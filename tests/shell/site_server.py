#!/usr/bin/env python3
"""The shell tests' stand-in for the site: https with the demo certificate on an ephemeral
port (both IPv6 and IPv4 loopback), the test pages under /pages/, and faults:
  /stall        accepts the request and never answers
  /slow         answers with /pages/site.html after 300 ms
  /reset        starts a response and resets the connection in the middle of the body
Prints {"port": N} once listening, then {"request": path} for every request."""
import argparse
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()


def say(obj):
    with lock:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()


TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css"}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    pages = "."

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        say({"request": path})
        if path == "/stall":
            while True:
                time.sleep(3600)
        if path == "/slow":
            time.sleep(0.3)
            path = "/pages/site.html"
        if path == "/reset":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n")
            self.wfile.write(b"<html><body>" + b"x" * 2000)
            self.wfile.flush()
            # A zero linger makes close() send a reset instead of a clean end.
            raw = socket.socket(fileno=os.dup(self.connection.fileno()))
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            raw.close()
            self.connection.close()
            self.close_connection = True
            return
        if path.startswith("/pages/"):
            name = os.path.basename(path)
            file = os.path.join(self.pages, name)
            if os.path.isfile(file):
                body = open(file, "rb").read()
                self.send_response(200)
                self.send_header("Content-Type", TYPES.get(os.path.splitext(name)[1], "application/octet-stream"))
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)
                return
        body = b"not found"
        self.send_response(404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(ThreadingHTTPServer):
    address_family = socket.AF_INET6
    daemon_threads = True

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--pages", required=True)
    args = parser.parse_args()
    Handler.pages = args.pages
    server = Server(("::", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    say({"port": server.server_address[1]})
    server.serve_forever()


if __name__ == "__main__":
    main()
