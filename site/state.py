"""What the demo site remembers: the request record, faults, served files, releases and sign-ins.

Every method takes the one lock; nothing here touches a socket.
"""

import base64
import hashlib
import json
import os
import random
import re
import secrets
import threading
import time

CHALLENGE = re.compile(r"^[A-Za-z0-9_-]{43}$")
SIGNIN_LIFETIME = 900.0  # seconds a registered challenge stays claimable

PROFILES = {
    "linux": ("/download/linux/latest.json", "/download/linux/KesaSetup.run"),
    "windows": ("/download/latest.json", "/download/KesaSetup.exe"),
}

DEFAULT_INSTALLER = b"#!/bin/sh\n# The demo site's stand-in for the Kesa installer.\necho 'Kesa demo installer' \"$@\"\n"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def challenge_of(verifier):
    return b64url(hashlib.sha256(verifier.encode("utf-8")).digest())


def json_of_size(size):
    """A valid JSON document of exactly `size` bytes."""
    if size < 10:
        return b"1" * max(size, 1)
    return b'{"pad":"' + b"x" * (size - 10) + b'"}'


class Wake:
    """Stalls wait on the current event; bumping it wakes them all (stop, going away, new faults)."""

    def __init__(self):
        self._lock = threading.Lock()
        self._event = threading.Event()

    def current(self):
        with self._lock:
            return self._event

    def bump(self):
        with self._lock:
            self._event.set()
            self._event = threading.Event()


class SiteState:
    def __init__(self, state_dir, site_host, release_version):
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.wake = Wake()
        self.stopping = threading.Event()
        self.state_dir = state_dir
        self.log_path = os.path.join(state_dir, "requests.jsonl")
        self.site_host = site_host
        self.release_version = release_version
        self.port = 0
        self.http_port = 0
        self.requests = []
        self.faults = {}
        self.files = {}
        self.signins = {}  # challenge -> {"state", "ticket", "created"}
        self.tickets = set()
        self.sessions = set()
        self._last_challenge = None
        open(self.log_path, "wb").close()

    # ---- the request record ----

    def record(self, entry):
        line = (json.dumps(entry, separators=(",", ":")) + "\n").encode("utf-8")
        with self.lock:
            fd = os.open(self.log_path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
            try:
                os.write(fd, line)
            finally:
                os.close(fd)
            self.requests.append(entry)
            self.changed.notify_all()

    def wait_for(self, path, method, since, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for i in range(since, len(self.requests)):
                    r = self.requests[i]
                    if r["path"].split("?", 1)[0] == path and (not method or r["method"] == method):
                        return i, r
                left = deadline - time.monotonic()
                if left <= 0 or self.stopping.is_set():
                    return None, None
                self.changed.wait(min(left, 0.5))

    def requests_since(self, since):
        with self.lock:
            return list(self.requests[since:])

    # ---- faults and served files ----

    def set_fault(self, path, fault):
        with self.lock:
            if fault:
                self.faults[path] = dict(fault)
            else:
                self.faults.pop(path, None)
        self.wake.bump()

    def take_fault(self, path, counts):
        """The fault for a path; `counts` says whether this request uses up one of its `times`."""
        with self.lock:
            fault = self.faults.get(path)
            if fault is None:
                return None
            if counts and "times" in fault:
                fault["times"] -= 1
                if fault["times"] <= 0:
                    del self.faults[path]
            return dict(fault)

    def set_file(self, path, body, content_type):
        with self.lock:
            self.files[path] = (body, content_type)

    def file(self, path):
        with self.lock:
            return self.files.get(path)

    def origin(self):
        return "https://%s" % self.site_host if self.port == 443 else "https://%s:%d" % (self.site_host, self.port)

    def set_release(self, spec):
        profile = spec.get("profile", "linux")
        list_path, installer_path = PROFILES[profile]
        if "installer_file" in spec:
            # A real installer built by scripts/package.sh, listed with its own size and digest.
            with open(spec["installer_file"], "rb") as f:
                installer = f.read()
        elif "installer" in spec:
            installer = spec["installer"].encode("utf-8")
        elif "size" in spec:
            installer = random.Random(spec.get("seed", 1)).randbytes(int(spec["size"]))
        else:
            installer = DEFAULT_INSTALLER
        doc = {
            "version": spec.get("version", self.release_version),
            "url": spec.get("url", self.origin() + installer_path),
            "sha256": spec.get("sha256", hashlib.sha256(installer).hexdigest()),
            "size": spec.get("listed_size", len(installer)),
        }
        if "notes" in spec:
            doc["notes"] = spec["notes"]
        self.set_file(installer_path, installer, "application/octet-stream")
        self.set_file(list_path, json.dumps(doc).encode("utf-8"), "application/json")
        return {"list": doc, "list_path": list_path, "installer_path": installer_path}

    def reset(self):
        with self.lock:
            self.faults.clear()
            self.files.clear()
            self.signins.clear()
            self.tickets.clear()
            self.sessions.clear()
            self.requests.clear()
            self._last_challenge = None
            open(self.log_path, "wb").close()
        self.wake.bump()
        for profile in PROFILES:
            self.set_release({"profile": profile})

    # ---- sign-in ----

    def register(self, challenge):
        if not isinstance(challenge, str) or not CHALLENGE.match(challenge):
            return False
        with self.lock:
            self.signins.setdefault(challenge, {"state": "pending", "ticket": None, "created": time.monotonic()})
            self._last_challenge = challenge
        return True

    def _live(self, challenge):
        s = self.signins.get(challenge)
        if s and s["state"] != "expired" and time.monotonic() - s["created"] > SIGNIN_LIFETIME:
            s["state"] = "expired"
        return s

    def signin_state(self, challenge):
        with self.lock:
            s = self._live(challenge)
            return s["state"] if s else None

    def complete(self, challenge=None):
        """Marks a pending sign-in done (the browser side); the newest one when none is named."""
        with self.lock:
            challenge = challenge or self._last_challenge
            s = self._live(challenge) if challenge else None
            if not s or s["state"] == "expired":
                return None
            if s["state"] == "pending":
                s["state"] = "done"
                s["ticket"] = b64url(secrets.token_bytes(32))
            return challenge

    def expire(self, challenge=None):
        with self.lock:
            challenge = challenge or self._last_challenge
            s = self.signins.get(challenge) if challenge else None
            if not s:
                return None
            s["state"] = "expired"
            return challenge

    def claim(self, verifier):
        with self.lock:
            challenge = challenge_of(verifier)
            s = self._live(challenge)
            if not s or s["state"] == "expired":
                return {"status": "gone"}
            if s["state"] == "pending":
                return {"status": "pending"}
            # A ticket is handed out once; the sign-in is used up with it.
            del self.signins[challenge]
            self.tickets.add(s["ticket"])
            return {"status": "ready", "ticket": s["ticket"]}

    def redeem(self, ticket):
        with self.lock:
            if ticket not in self.tickets:
                return None
            self.tickets.discard(ticket)
            session = secrets.token_urlsafe(24)
            self.sessions.add(session)
            return session

    def has_session(self, session):
        with self.lock:
            return session in self.sessions

    def signins_view(self):
        with self.lock:
            return {c: self._live(c)["state"] for c in list(self.signins)}
