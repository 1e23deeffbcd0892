"""What the end-to-end tests in Python share (as checks.sh does for the shell's): a failure that
ends the test, and a bounded wait on something the test can look at."""
import sys
import time

BOUND = 90  # seconds for anything Wine does; a fresh prefix alone takes twenty


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def wait_until(what, probe, bound=BOUND):
    """probe() until it answers something true, for at most `bound` seconds; `what` may be a
    function that says what was seen last."""
    end = time.monotonic() + bound
    while True:
        answer = probe()
        if answer:
            return answer
        if time.monotonic() > end:
            fail("gave up waiting for " + (what() if callable(what) else what))
        time.sleep(0.05)
