"""The request's worker thread: no profile or trace function, a wait that a
signal ends at once, a stuck request that holds up no later one, a bound on
the threads held however many requests are let go, the bound's own setting,
and an interpreter that exits or forks cleanly while a request is stuck."""
import os
import signal
import socket
import sys
import textwrap
import threading
import time
import unittest

import harness
from harness import PY3, by_version
from test_retrieval import Retrieval, W, box, jos, patched_setting, P
from test_replies import TIMED_OUT, SLACK, retrievals

MAX_WORKERS = 4  # the bound the contract gives
# What takes a moment natively takes several under emulation on a box's CPU.
SOON = 0.5 * (3 if os.environ.get("JOS_EMULATED") == "1" else 1)
LOADED = "Similar titles could not be loaded."


workers = retrievals


def descriptors():
    return len(os.listdir("/proc/self/fd"))


def settle(until, seconds=10):
    deadline = time.time() + seconds
    while not until() and time.time() < deadline:
        time.sleep(0.02)
    return until()


class Stuck(object):
    """An urlopen2 whose calls block in a C call (a lock's wait) until
    released; what each call saw is kept."""

    def __init__(self):
        self.gate = threading.Event()
        self.calls = []

    def __call__(self, url, timeout=None):
        self.calls.append(timeout)
        self.gate.wait()
        raise IOError("released")


class Worker(Retrieval):
    def setUp(self):
        Retrieval.setUp(self)
        self.addCleanup(settle, lambda: workers() <= 1)

    def dialog(self):
        return [entry[2] for entry in self.session.dialogs[-1].history if entry[0] == 3000]

    def test_the_request_runs_under_no_profile_or_trace_function(self):
        seen = []
        real = jos.urlopen2

        def urlopen2(url, timeout=None):
            seen.append((sys.getprofile(), sys.gettrace()))
            return real(url, timeout=timeout)

        with patched_setting("urlopen2", urlopen2):
            for _ in range(2):  # a new worker, then the one kept
                screen, printed = self.open(550, "Ref")
                self.assertEqual((printed, len(screen.mList)), ([], 6))
        self.assertEqual(seen, [(None, None)] * 2)
        self.assertEqual((sys.getprofile(), sys.gettrace()), (None, None))
        self.assertEqual(workers(), 1)  # the one kept for the next retrieval

    def test_a_stuck_request_delays_no_later_retrieval(self):
        stuck = Stuck()
        self.addCleanup(stuck.gate.set)
        with patched_setting("TMDB_TIMEOUT", 0.5):
            with patched_setting("urlopen2", stuck):
                started = time.time()
                screen, printed = self.open(550, "Ref")
                self.assertLess(time.time() - started, 0.5 + SLACK)
                self.assertEqual(printed, [P + by_name("timeout") + ": no complete reply within 0.5 s"])
            started = time.time()
            screen, printed = self.open(550, "Ref")
            waited = time.time() - started
        self.assertEqual((printed, len(screen.mList)), ([], 6))
        self.assertLess(waited, SOON)
        self.assertEqual(workers(), 2)  # the stuck one, and the one kept
        stuck.gate.set()
        self.assertTrue(settle(lambda: workers() == 1))

    def test_time_outs_in_a_row_hold_at_most_the_bound(self):
        self.open(550, "Ref")  # a worker kept, with its pipe
        before = descriptors()
        stuck = Stuck()
        self.addCleanup(stuck.gate.set)
        most = 0
        lines = []
        with patched_setting("TMDB_TIMEOUT", 0.05), patched_setting("urlopen2", stuck):
            for _ in range(50):
                screen, printed = self.open(550, "Ref")
                lines.extend(printed)
                self.assertEqual(self.dialog()[-1].split("\n")[:2], [LOADED, TIMED_OUT])
                most = max(most, workers())
        self.assertEqual(most, MAX_WORKERS)
        self.assertEqual(len(stuck.calls), MAX_WORKERS)
        self.assertEqual(lines[:MAX_WORKERS], [P + by_name("timeout") + ": no complete reply within 0.05 s"] * 4)
        self.assertEqual(set(lines[MAX_WORKERS:]), set(
            [P + by_name("timeout") + ": no request can start: %d earlier ones are still held up" % MAX_WORKERS]))
        stuck.gate.set()
        self.assertTrue(settle(lambda: workers() == 0))
        screen, printed = self.open(550, "Ref")
        self.assertEqual((printed, len(screen.mList)), ([], 6))
        # (The stand-in service in this process may still be closing a connection of its own.)
        self.assertTrue(settle(lambda: descriptors() <= before), (descriptors(), before))
        self.assertEqual(workers(), 1)

    def test_a_trickling_tls_handshake_holds_the_ui_no_longer_than_the_bound(self):
        # A peer that answers the handshake one byte at a time, each within the socket's time-out.
        peer = Trickler()
        self.addCleanup(peer.stop)
        waits = []
        with patched_setting("TMDB_URL_BASE", "https://127.0.0.1:%d/3/" % peer.port), \
                patched_setting("TMDB_TIMEOUT", 1):
            for _ in range(MAX_WORKERS + 1):
                started = time.time()
                screen, printed = self.open(550, "Ref")
                waits.append(time.time() - started)
                self.assertEqual(self.dialog()[-1].split("\n")[:2], [LOADED, TIMED_OUT], printed)
        self.assertLess(max(waits), 1 + SLACK)
        if not PY3:
            # Python 2's handshake waits for each byte anew, and each stuck handshake holds a
            # worker: the last retrieval found none.
            self.assertIn("no request can start", printed[0])
            self.assertEqual(workers(), MAX_WORKERS)
        # (Python 3's handshake keeps one deadline, the request's time-out, and ends with it: a
        # worker whose handshake failed just within the bound is kept for the next retrieval.)
        self.assertLessEqual(workers(), MAX_WORKERS)
        peer.stop()
        self.assertTrue(settle(lambda: workers() <= (1 if PY3 else 0)))

    def test_the_bound_setting(self):
        from decimal import Decimal
        from fractions import Fraction
        taken = "TypeError: TMDB_TIMEOUT must be an int or a float of seconds, not "
        ranged = "ValueError: TMDB_TIMEOUT must be more than 0 and at most 3600 seconds, not "
        cases = [
            # (TMDB_TIMEOUT, the float urlopen2 gets, or the printed line's end)
            (20, 20.0), (0.5, 0.5), (3600, 3600.0),
            (True, taken + "bool"), (None, taken + "NoneType"), ("20", taken + "str"),
            (Decimal("5"), taken + type_name(Decimal("5"))), (Fraction(5), taken + "Fraction"),
            (0, ranged + "0"), (-1, ranged + "-1"), (0.0, ranged + "0.0"), (3601, ranged + "3601"),
            (float("inf"), ranged + "inf"), (float("nan"), ranged + "nan"), (1e300, ranged + "1e+300"),
            (2 ** 63, ranged + "9223372036854775808"),
        ]
        if not PY3:
            cases.append((eval("20L"), 20.0))
        got = []

        def urlopen2(url, timeout=None):
            got.append(timeout)
            raise IOError("not asked")

        for value, expected in cases:
            del got[:]
            with patched_setting("TMDB_TIMEOUT", value), patched_setting("urlopen2", urlopen2):
                started = time.time()
                screen, printed = self.open(550, "Ref")
                waited = time.time() - started
            if isinstance(expected, float):
                self.assertEqual([(t, type(t)) for t in got], [(expected, float)], value)
                continue
            self.assertEqual((got, printed), ([], [P + expected]), value)
            # The generic two lines: nothing the network did.
            self.assertEqual(self.dialog(), [LOADED + "\n" + expected], value)
            self.assertLess(waited, 2 * SOON, value)


def type_name(value):
    """A type's name as the interpreter's messages give it: a builtin type's with its module."""
    kind = type(value)
    if not PY3 or kind.__flags__ & (1 << 9) or kind.__module__ == "builtins":
        return kind.__name__
    return "%s.%s" % (kind.__module__, kind.__name__)


def by_name(name):
    """A socket time-out's name as the error line gives it."""
    return "TimeoutError" if sys.version_info[:2] >= (3, 10) else name


class Trickler(object):
    """Accepts connections and sends a TLS record header and then its body
    a byte every 0.2 s, until stopped."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.port = self.server.getsockname()[1]
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.serve)
        self.thread.daemon = True
        self.thread.start()

    def serve(self):
        peers = []
        self.server.settimeout(0.05)
        while not self.stopped.is_set():
            try:
                peer, _ = self.server.accept()
                peer.sendall(b"\x16\x03\x03\x40\x00")
                peers.append(peer)
            except socket.timeout:
                pass
            for peer in peers:
                try:
                    peer.send(b"\x02")
                except socket.error:
                    pass
            self.stopped.wait(0.2)
        for peer in peers:
            peer.close()
        self.server.close()

    def stop(self):
        self.stopped.set()
        self.thread.join(5)


# Fresh interpreters: what a process does at its end, on an interrupt and across a fork.
PRELUDE = """
import os, sys, time, signal, enigma
from StartEnigma import Session
enigma.mainloop.strict = False
from Plugins.Extensions.Vidrel import jos
"""

EXIT_WHILE_STUCK = """
class Slow(object):
    # A host object whose finalizer makes the interpreter's teardown take a while.
    def __del__(self, sleep=time.sleep, write=os.write):
        sleep(3)
        write(1, b"TORN DOWN\\n")
def urlopen2(url, timeout=None):
    time.sleep(2.5)  # in a C call, past the bound and into the teardown
    raise IOError("late")
jos.urlopen2 = urlopen2
jos.TMDB_TIMEOUT = 1
Session().open(jos.VidrelJos, 550, "Ref")
enigma.mainloop.run_until_idle()
enigma.keep = Slow()  # held by a host module: its finalizer runs in the teardown
print("EXITING")
sys.stdout.flush()
"""

INTERRUPTED = """
def urlopen2(url, timeout=None):
    time.sleep(5)
    raise IOError("late")
jos.urlopen2 = urlopen2
jos.TMDB_TIMEOUT = 10
screen = Session().open(jos.VidrelJos, 550, "Ref")
sent = []
def interrupt():
    time.sleep(0.3)
    sent.append(time.time())
    os.kill(os.getpid(), signal.SIGINT)
import threading
threading.Thread(target=interrupt).start()
try:
    screen.ParsirajPodatke()
    print("RETURNED")
except KeyboardInterrupt:
    print("INTERRUPTED %.3f" % (time.time() - sent[0]))
"""

FORKED = """
import json
class Reply(object):
    def read(self):
        return json.dumps({"results": [{"title": "A"}, {"title": "B"}]}).encode("ascii")
    def close(self):
        pass
jos.urlopen2 = lambda url, timeout=None: Reply()
def listed():
    session = Session()
    screen = session.open(jos.VidrelJos, 550, "Ref")
    enigma.mainloop.run_until_idle()
    return len(screen.mList)
first = listed()
pid = os.fork()
if pid == 0:
    os._exit(0 if listed() == 2 and listed() == 2 else 3)
_, status = os.waitpid(pid, 0)
print("FORKED %d %d %d" % (first, status, listed()))
"""


def own(err):
    """What the interpreter wrote to standard error, less the host loader's word on a preload
    meant for the box's CPU (the MIPS box tests preload a fix for qemu that host programs
    started on the way refuse)."""
    return "".join(line for line in err.splitlines(True)
                   if not (line.startswith("ERROR: ld.so: object ") and "LD_PRELOAD" in line))


class Process(unittest.TestCase):
    def run_script(self, script):
        root = harness.make_root()
        self.addCleanup(__import__("shutil").rmtree, root, True)
        rc, out, err = harness.run_fresh(PRELUDE + textwrap.dedent(script), root)
        return rc, out, own(err)

    def test_the_interpreter_exits_cleanly_while_a_let_go_request_is_blocked(self):
        for _ in range(2):
            rc, out, err = self.run_script(EXIT_WHILE_STUCK)
            self.assertEqual((rc, err), (0, ""), out)
            # The request's call returned while the teardown was under way.
            self.assertEqual(out.splitlines()[-2:], ["EXITING", "TORN DOWN"])

    def test_an_interrupt_during_the_wait_reaches_the_caller_at_once(self):
        rc, out, err = self.run_script(INTERRUPTED)
        self.assertEqual(rc, 0, err)
        word, _, after = out.splitlines()[-1].partition(" ")
        self.assertEqual(word, "INTERRUPTED", out)
        self.assertLess(float(after), SOON)

    @unittest.skipIf(os.environ.get("JOS_EMULATED") == "1",
                     "qemu-user aborts in the child of a fork while another thread lives (its own assertion)")
    def test_a_fork_leaves_the_child_its_own_workers(self):
        rc, out, err = self.run_script(FORKED)
        # From 3.12 the interpreter itself warns code run as __main__ that forks while any thread
        # lives (here the worker kept for the next retrieval); the module prints nothing.
        if sys.version_info[:2] >= (3, 12):
            err = "".join(line for line in err.splitlines(True) if "DeprecationWarning: This process" not in line
                          and "pid = os.fork()" not in line)
        self.assertEqual((rc, err), (0, ""), out)
        self.assertEqual(out.splitlines()[-1], "FORKED 2 0 2")


if __name__ == "__main__":
    unittest.main()
