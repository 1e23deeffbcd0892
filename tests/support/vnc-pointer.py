#!/usr/bin/env python3
"""vnc-pointer.py SOCKET STEP...: drives a VNC server's pointer through its Unix socket.

Each STEP is "move X Y", "press X Y" (button 1 down, there), "release X Y" or "wait MS".
Positions are the output's physical pixels. The steps go out exactly as timed: a wait is the
gap between two pointer events, as a hand would leave it.
"""
import socket
import struct
import sys
import time


def read(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            sys.exit("vnc-pointer: the server closed the connection")
        data += chunk
    return data


def connect(path):
    sock = socket.socket(socket.AF_UNIX)
    sock.connect(path)
    read(sock, 12)  # the server's protocol version
    sock.sendall(b"RFB 003.008\n")
    count = read(sock, 1)[0]
    if count == 0 or 1 not in read(sock, count):
        sys.exit("vnc-pointer: the server wants authentication")
    sock.sendall(bytes([1]))  # no authentication
    if struct.unpack(">I", read(sock, 4))[0] != 0:
        sys.exit("vnc-pointer: refused")
    sock.sendall(bytes([1]))  # shared
    read(sock, 20)  # size and pixel format
    read(sock, struct.unpack(">I", read(sock, 4))[0])  # name
    return sock


def main():
    sock = connect(sys.argv[1])
    buttons = 0
    for step in sys.argv[2:]:
        op, *args = step.split()
        if op == "wait":
            time.sleep(int(args[0]) / 1000)
            continue
        buttons = {"press": 1, "release": 0}.get(op, buttons)
        sock.sendall(struct.pack(">BBHH", 5, buttons, int(args[0]), int(args[1])))
    # The server reads the last event before the connection goes.
    sock.shutdown(socket.SHUT_WR)
    sock.recv(1)


if __name__ == "__main__":
    main()
