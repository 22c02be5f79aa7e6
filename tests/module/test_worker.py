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

    def test_whatever_the_request_raises_its_worker_finishes_the_job(self):
        # More of each in a row than there are workers: a worker lost would hold its place for good.
        raised = [Fields("fields raise KeyError")] + ([] if PY3 else [OldStyle()])
        for error in raised:
            def urlopen2(url, timeout=None, error=error):
                raise error

            with patched_setting("TMDB_TIMEOUT", 5), patched_setting("urlopen2", urlopen2):
                for _ in range(MAX_WORKERS + 1):
                    started = time.time()
                    if isinstance(error, Exception):
                        screen, printed = self.open(550, "Ref")
                        self.assertEqual(len(printed), 1, printed)
                        self.assertIn("fields raise KeyError", printed[0])
                        # The failure as it is, not a time-out.
                        self.assertEqual(self.dialog()[-1], LOADED + "\n" + printed[0][len(P):])
                    else:
                        # Not of the ordinary family: it goes on to the host, as the request raised it.
                        try:
                            self.open(550, "Ref")
                        except OldStyle:
                            pass
                        else:
                            self.fail("the old-style instance did not reach the host")
                    self.assertLess(time.time() - started, SOON, error)
        self.assertTrue(settle(lambda: workers() <= 1), workers())
        screen, printed = self.open(550, "Ref")
        self.assertEqual((printed, len(screen.mList)), ([], 6))

    def test_a_worker_that_cannot_start_is_told_as_what_it_is(self):
        # No descriptor left for a new worker's pipe: the failure is no time-out.
        import resource
        stuck = Stuck()
        self.addCleanup(stuck.gate.set)
        with patched_setting("TMDB_TIMEOUT", 0.2), patched_setting("urlopen2", stuck):
            self.open(550, "Ref")  # the worker kept is let go, and is still held: the next one is new
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        held = []
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors() + 40, hard))
            try:
                while True:
                    held.append(os.open(os.devnull, os.O_RDONLY))
            except OSError:
                pass
            screen, printed = self.open(550, "Ref")
        finally:
            for fd in held:
                os.close(fd)
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        self.assertEqual(len(printed), 1, printed)
        self.assertIn("Too many open files", printed[0])
        self.assertEqual(self.dialog()[-1], LOADED + "\n" + printed[0][len(P):])
        screen, printed = self.open(550, "Ref")
        self.assertEqual((printed, len(screen.mList)), ([], 6))

    def test_an_interrupt_while_the_request_is_let_go_reaches_the_caller(self):
        gate = threading.Event()
        self.addCleanup(gate.set)
        with patched_setting("TMDB_TIMEOUT", 0.3), \
                patched_setting("urlopen2", lambda url, timeout=None: Interrupting(gate)):
            with harness.Capture() as out:
                self.assertRaises(KeyboardInterrupt, self.open, 550, "Ref")
        self.assertEqual(out.lines(), [])  # not told as a time-out
        gate.set()
        self.assertTrue(settle(lambda: workers() <= 1))
        screen, printed = self.open(550, "Ref")
        self.assertEqual((printed, len(screen.mList)), ([], 6))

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


class Fields(Exception):
    """An error whose every missing field raises KeyError rather than AttributeError."""

    def __getattr__(self, name):
        raise KeyError(name)


class OldStyle:
    """On Python 2, an old-style class: its instances can be raised, and no except BaseException
    catches them."""


class Interrupting(object):
    """A reply whose body never comes before gate is set, and in whose own code a signal lands
    when its socket is looked for."""

    def __init__(self, gate):
        self.gate = gate

    @property
    def fp(self):
        raise KeyboardInterrupt

    def read(self):
        self.gate.wait()
        return b"{}"

    def close(self):
        pass


class Reply(object):
    """A reply of urlopen2's kind, in memory: two titles."""

    def __init__(self, finalizer=None):
        self.finalizer = finalizer

    def read(self):
        return b'{"results": [{"title": "A"}, {"title": "B"}]}'

    def close(self):
        pass

    def __del__(self):
        if self.finalizer:
            self.finalizer()


def masks():
    """Each thread's allowed processors, as the kernel lists them."""
    found = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open("/proc/self/task/%s/status" % tid) as status:
                for line in status:
                    if line.startswith("Cpus_allowed_list:"):
                        found[tid] = line.split(":", 1)[1].strip()
        except (IOError, OSError):
            pass  # a thread that ended meanwhile
    return found


def own_mask():
    with open("/proc/thread-self/status") as status:
        return [line.split(":", 1)[1].strip() for line in status if line.startswith("Cpus_allowed_list:")][0]


class Airtight(Retrieval):
    """A worker is free, held by a let-go request or ended, whatever the
    order in which the two sides reach that point."""

    def setUp(self):
        Retrieval.setUp(self)
        self.addCleanup(settle, lambda: workers() <= 1)

    def late_interrupts(self):
        """Retrievals whose wait a signal handler ends late: the request is done
        by the time the handler raises."""
        class Late(Exception):
            pass

        def urlopen2(url, timeout=None):
            # The signal comes while the user-interface thread waits; the reply 0.1 s later, while
            # the handler still sleeps.
            time.sleep(0.03)
            os.kill(os.getpid(), signal.SIGUSR1)
            time.sleep(0.07)
            return Reply()

        def handler(signum, frame):
            time.sleep(0.2)
            raise Late("late")

        previous = signal.signal(signal.SIGUSR1, handler)
        self.addCleanup(signal.signal, signal.SIGUSR1, previous)
        alive = []
        with patched_setting("urlopen2", urlopen2), patched_setting("TMDB_TIMEOUT", 5):
            for _ in range(2 * MAX_WORKERS):
                screen, printed = self.open(550, "Ref")
                self.assertEqual(printed, [P + "Late: late"])
                alive.append(settle(lambda: workers() <= 1, 2) and workers())
        return alive

    def test_a_late_interrupt_loses_no_worker(self):
        self.assertEqual(self.late_interrupts(), [1] * (2 * MAX_WORKERS))
        screen, printed = self.open(550, "Ref")
        self.assertEqual((printed, len(screen.mList)), ([], 6))

    def test_a_reply_just_past_the_bound_loses_no_worker(self):
        # The reply lands after the deadline while the waiting side runs Python code (an import
        # hook on every import) before it decides: either it takes the reply or it lets the worker
        # go, and the worker is never left waiting for nobody.
        try:
            import builtins
        except ImportError:
            import __builtin__ as builtins
        real_import = builtins.__import__

        def slow_import(name, *args, **kwargs):
            if name == "socket":
                time.sleep(0.06)
            return real_import(name, *args, **kwargs)

        def urlopen2(url, timeout=None):
            time.sleep(0.23)
            return Reply()

        builtins.__import__ = slow_import
        self.addCleanup(setattr, builtins, "__import__", real_import)
        with patched_setting("urlopen2", urlopen2), patched_setting("TMDB_TIMEOUT", 0.2):
            for _ in range(2 * MAX_WORKERS):
                self.open(550, "Ref")
                self.assertTrue(settle(lambda: workers() <= 1, 2), workers())
        builtins.__import__ = real_import
        screen, printed = self.open(550, "Ref")
        self.assertEqual((printed, len(screen.mList)), ([], 6))

    def test_a_slow_reply_finalizer_does_not_stretch_the_bound(self):
        with patched_setting("urlopen2", lambda url, timeout=None: Reply(lambda: time.sleep(1.5))), \
                patched_setting("TMDB_TIMEOUT", 0.5):
            started = time.time()
            screen, printed = self.open(550, "Ref")
            waited = time.time() - started
        self.assertLess(waited, 0.5 + SLACK)
        self.assertEqual(printed, [P + by_name("timeout") + ": no complete reply within 0.5 s"])
        self.assertEqual(screen.mList, [])
        # The let-go worker ends once its finalizer has run; one more is kept.
        self.open(550, "Ref")
        self.assertTrue(settle(lambda: workers() <= 1))

    def test_a_failed_reply_is_let_go_on_the_worker(self):
        # A failed request's frames hold its reply: its finalizer runs on the worker, inside the
        # bound, not on the user-interface thread where the failure is told. And the frames of
        # anything else are left as they are: a generator the error was first raised in goes on.
        def suspended():
            try:
                raise IOError("raised in a generator first")
            except IOError as e:
                yield e
            yield "still going"

        generator = suspended()
        early = next(generator)

        class Failing(Reply):
            def read(self):
                raise IOError("the body broke off")

        def failing_read(reply):
            reply.__class__ = Failing
            return reply

        def raised_within(reply):
            def inner(held):
                raise IOError("the connection broke off")
            try:
                inner(reply)
            except IOError as e:
                raise ValueError("while opening: %s" % e)  # raised in handling: the first one chained

        def raised_again(reply):
            raise early

        cases = [("a read that fails", failing_read, "the body broke off"),
                 ("an error raised in handling of another", raised_within, "the connection broke off"),
                 ("an error first raised elsewhere", raised_again, "raised in a generator first")]
        for name, make, words in cases:
            finalized = []

            def urlopen2(url, timeout=None):
                return make(Reply(lambda: finalized.append(threading.current_thread().name)))

            with patched_setting("urlopen2", urlopen2):
                screen, printed = self.open(550, "Ref")
            self.assertEqual(len(printed), 1, name)
            self.assertIn(words, printed[0], name)
            if make is not raised_again:
                self.assertTrue(settle(lambda: len(finalized) == 1), (name, finalized))
                self.assertNotIn(threading.current_thread().name, finalized, name)
        self.assertEqual(next(generator), "still going")

    def test_four_threads_retrieving_at_once_are_never_refused(self):
        with patched_setting("urlopen2", lambda url, timeout=None: Reply()):
            screens = [self.session.open(jos.VidrelJos, 550, "Ref") for _ in range(MAX_WORKERS)]
            failed = []

            def retrieve(screen):
                for _ in range(100):
                    del screen.mList[:]
                    screen.ParsirajPodatke()
                    if len(screen.mList) != 2:
                        failed.append(screen["subTitle"].getText())

            with harness.Capture() as out:
                threads = [threading.Thread(target=retrieve, args=(screen,)) for screen in screens]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
        self.assertEqual((out.lines()[:3], failed[:3]), ([], []))  # the first few, if any
        self.assertTrue(settle(lambda: workers() <= 1))

    def test_each_of_two_interleaved_retrievals_masks_its_own_key(self):
        # A waits with its key; B starts with another and waits; A ends first, then B: each line
        # masks the key its request was built with, though apiTMDB holds neither by then.
        keys = ["a1" * 16, "b2" * 16]
        entered = dict((key, threading.Event()) for key in keys)
        gates = dict((key, threading.Event()) for key in keys)
        for gate in gates.values():
            self.addCleanup(gate.set)

        def urlopen2(url, timeout=None):
            key = [k for k in keys if k in url][0]
            entered[key].set()
            gates[key].wait(10)
            raise IOError("refused " + url)

        screens = [self.session.open(jos.VidrelJos, 550, "Ref") for _ in keys]
        threads = [threading.Thread(target=screen.ParsirajPodatke) for screen in screens]
        with patched_setting("urlopen2", urlopen2), patched_setting("apiTMDB", keys[0]):
            with harness.Capture() as out:
                for key, thread in zip(keys, threads):
                    jos.apiTMDB = key
                    thread.start()
                    self.assertTrue(entered[key].wait(10))
                jos.apiTMDB = "c3" * 16
                for key, thread in zip(keys, threads):
                    gates[key].set()
                    thread.join(10)
        lines = out.lines()
        self.assertEqual(len(lines), 2, lines)
        for line in lines:
            self.assertIn("refused", line)
            for key in keys:
                self.assertNotIn(key, line)

    def test_no_processor_is_pinned(self):
        process = masks()
        seen = []

        def urlopen2(url, timeout=None):
            seen.append(os.sched_getaffinity(0) if hasattr(os, "sched_getaffinity") else own_mask())
            return Reply()

        with patched_setting("urlopen2", urlopen2):
            for _ in range(2):  # a new worker, then the one kept
                self.open(550, "Ref")
        everyone = os.sched_getaffinity(0) if hasattr(os, "sched_getaffinity") else own_mask()
        self.assertEqual(seen, [everyone] * 2)
        self.assertEqual(set(masks().values()), set(process.values()))

    def test_a_let_go_plain_http_request_is_shut_down(self):
        # Headers, then a byte of the body every 50 ms: each read is within the socket's time-out,
        # and only the shut-down socket ends the let-go request.
        peer = Trickler(b"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n",
                        b" ", 0.05, request=True)
        self.addCleanup(peer.stop)
        with patched_setting("TMDB_URL_BASE", "http://127.0.0.1:%d/3/" % peer.port), \
                patched_setting("TMDB_TIMEOUT", 0.3):
            for _ in range(MAX_WORKERS + 1):
                screen, printed = self.open(550, "Ref")
                self.assertEqual(printed, [P + by_name("timeout") + ": no complete reply within 0.3 s"])
        self.assertTrue(settle(lambda: workers() <= 1, 3), workers())
        screen, printed = self.open(550, "Ref")
        self.assertEqual((printed, len(screen.mList)), ([], 6))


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
    """Accepts connections, sends each its greeting and then one more byte
    every interval seconds, until stopped. By default a TLS record header
    and then its body, a byte every 0.2 s; with request=True it reads the
    request first (an HTTP peer)."""

    def __init__(self, greeting=b"\x16\x03\x03\x40\x00", byte=b"\x02", interval=0.2, request=False):
        self.greeting, self.byte, self.interval, self.request = greeting, byte, interval, request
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
                if self.request:
                    peer.recv(4096)
                peer.sendall(self.greeting)
                peers.append(peer)
            except socket.timeout:
                pass
            for peer in peers:
                try:
                    peer.send(self.byte)
                except socket.error:
                    pass
            self.stopped.wait(self.interval)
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

WAITING_AT_EXIT = """
import threading
def urlopen2(url, timeout=None):
    time.sleep(3)
    raise IOError("late")
jos.urlopen2 = urlopen2
jos.TMDB_TIMEOUT = 0.6
screen = Session().open(jos.VidrelJos, 550, "Ref")
enigma.mainloop.run_until_idle()
class Slow(object):
    # Makes the teardown outlast the other thread's deadline.
    def __del__(self, sleep=time.sleep, write=os.write):
        sleep(1.5)
        write(1, b"TORN DOWN\\n")
waiting = threading.Thread(target=screen.ParsirajPodatke)
waiting.daemon = True
waiting.start()
time.sleep(0.2)
enigma.keep = Slow()
print("EXITING")
sys.stdout.flush()
"""

FORKED_CLOSES_ITS_OWN = """
import json
class Reply(object):
    def read(self):
        return json.dumps({"results": [{"title": "A"}, {"title": "B"}]}).encode("ascii")
    def close(self):
        pass
jos.urlopen2 = lambda url, timeout=None: Reply()
def listed():
    screen = Session().open(jos.VidrelJos, 550, "Ref")
    enigma.mainloop.run_until_idle()
    return len(screen.mList)
first = listed()  # a worker kept, with its pipe
pid = os.fork()
if pid == 0:
    os.closerange(3, 1024)
    logs = [os.open("/dev/null" if i % 2 else os.devnull, os.O_WRONLY) for i in range(12)]
    reads, writes = os.pipe()
    ok = listed() == 2 and listed() == 2
    try:
        for fd in logs:
            os.write(fd, b"x")
        os.write(writes, b"y")
        ok = ok and os.read(reads, 10) == b"y"
    except OSError as e:
        ok = False
    os._exit(0 if ok else 3)
_, status = os.waitpid(pid, 0)
print("FORKED %d %d %d" % (first, status, listed()))
"""

RETRIEVAL_AT_EXIT = """
import atexit, json
class Reply(object):
    def read(self):
        return json.dumps({"results": [{"title": "A"}, {"title": "B"}]}).encode("ascii")
    def close(self):
        pass
def urlopen2(url, timeout=None):
    time.sleep(0.2)
    return Reply()
jos.urlopen2 = urlopen2
def listed():
    screen = Session().open(jos.VidrelJos, 550, "Ref")
    enigma.mainloop.run_until_idle()
    return len(screen.mList)
# An exit function of the host's, run after the module's own (registered at its first retrieval).
atexit.register(lambda: os.write(1, ("AT EXIT %d\\n" % listed()).encode("ascii")))
print("LISTED %d" % listed())
sys.stdout.flush()
"""

IN_THE_MODULE_AT_EXIT = """
import threading
class Reply(object):
    def read(self):
        return b'{"results": [{"title": "A"}]}'
    def close(self):
        pass
jos.urlopen2 = lambda url, timeout=None: Reply()
screen = Session().open(jos.VidrelJos, 550, "Ref")
if %(retrieved)r:
    enigma.mainloop.run_until_idle()
in_host = threading.Event()
shown = screen["mList"].setList
def setList(lines, sleep=time.sleep, write=os.write):
    # A host call the module makes after its wait, still under way as the process exits.
    in_host.set()
    sleep(0.5)
    if %(again)r:
        screen.clearList()  # the module again, from inside the host's call
    write(1, b"LISTED\\n")
    shown(lines)
screen["mList"].setList = setList
real_load = jos.LoadPixmap
def LoadPixmap(*args, **kwargs):
    in_host.set()
    time.sleep(0.5)
    os.write(1, b"LISTED\\n")
    return real_load(*args, **kwargs)
if not %(retrieved)r:
    jos.LoadPixmap = LoadPixmap  # before any retrieval: a poster loading
class Slow(object):
    def __del__(self, sleep=time.sleep, write=os.write):
        sleep(1)
        write(1, b"TORN DOWN\\n")
enigma.keep = Slow()
listing = threading.Thread(target=screen.ParsirajPodatke if %(retrieved)r else screen.setCover)
listing.daemon = True
listing.start()
in_host.wait(5)
print("EXITING")
sys.stdout.flush()
"""

FORKED_DURING_THE_EXIT = """
import threading
screen = Session().open(jos.VidrelJos, 550, "Ref")
real_load = jos.LoadPixmap
loading = threading.Event()
def LoadPixmap(*args, **kwargs):
    loading.set()
    time.sleep(1)  # the exit hook waits for this thread meanwhile
    return real_load(*args, **kwargs)
jos.LoadPixmap = LoadPixmap
def fork_later():
    time.sleep(0.5)  # the exit has begun
    if os.fork() == 0:
        signal.alarm(5)  # held for good, it would end here, without a word
        jos.LoadPixmap = real_load
        screen.setBackdrop()
        os.write(1, b"CHILD WENT ON\\n")
        os._exit(0)
poster = threading.Thread(target=screen.setCover)
poster.daemon = True
poster.start()
loading.wait(5)
forker = threading.Thread(target=fork_later)
forker.daemon = True
forker.start()
print("EXITING")
sys.stdout.flush()
"""


class FreshInterpreter(unittest.TestCase):
    def run_script(self, script):
        root = harness.make_root()
        self.addCleanup(__import__("shutil").rmtree, root, True)
        rc, out, err = harness.run_fresh(PRELUDE + textwrap.dedent(script), root)
        return rc, out, harness.own(err)

    def run_forking(self, script):
        """run_script for a script that forks while another thread lives: from 3.12 the
        interpreter itself warns code run as __main__ that does (the module prints nothing)."""
        rc, out, err = self.run_script(script)
        if sys.version_info[:2] >= (3, 12):
            err = "".join(line for line in err.splitlines(True) if "DeprecationWarning: This process" not in line
                          and "pid = os.fork()" not in line)
        return rc, out, err


FORKS = unittest.skipIf(os.environ.get("JOS_EMULATED") == "1",
                        "qemu-user aborts in the child of a fork while another thread lives (its own assertion)")


class Process(FreshInterpreter):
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

    @FORKS
    def test_a_fork_leaves_the_child_its_own_workers(self):
        rc, out, err = self.run_forking(FORKED)
        self.assertEqual((rc, err), (0, ""), out)
        self.assertEqual(out.splitlines()[-1], "FORKED 2 0 2")

    def test_exit_while_another_thread_waits_is_clean(self):
        rc, out, err = self.run_script(WAITING_AT_EXIT)
        self.assertEqual((rc, err), (0, ""), out)
        self.assertEqual(out.splitlines()[-2:], ["EXITING", "TORN DOWN"])

    def test_exit_while_another_thread_is_in_a_host_call_of_the_module_is_clean(self):
        # The interpreter waits for it to leave the module before it finalizes, and no longer.
        for retrieved, again in [(True, False), (True, True), (False, False)]:
            started = time.time()
            rc, out, err = self.run_script(IN_THE_MODULE_AT_EXIT % {"retrieved": retrieved, "again": again})
            took = time.time() - started
            self.assertEqual((rc, err), (0, ""), (retrieved, again, out))
            # A thread that calls the module again once the exit has begun goes no further.
            expected = ["EXITING", "TORN DOWN"] if again else ["EXITING", "LISTED", "TORN DOWN"]
            self.assertEqual(out.splitlines()[-len(expected):], expected, (retrieved, again))
            self.assertLess(took, 4 * SOON + 2, (retrieved, again))  # not the hook's most of 5 s

    @FORKS
    @unittest.skipIf(sys.version_info[:2] >= (3, 12), "the interpreter refuses a fork once it exits")
    def test_a_child_forked_during_the_exit_is_not_exiting(self):
        rc, out, err = self.run_script(FORKED_DURING_THE_EXIT)
        self.assertEqual((rc, err), (0, ""), out)
        self.assertIn("CHILD WENT ON", out)  # (its output is read until the child has gone too)

    def test_a_retrieval_from_an_exit_function_still_waits_for_its_reply(self):
        rc, out, err = self.run_script(RETRIEVAL_AT_EXIT)
        self.assertEqual((rc, err), (0, ""), out)
        self.assertEqual(out.splitlines()[-2:], ["LISTED 2", "AT EXIT 2"])

    @FORKS
    def test_a_forked_child_closes_none_of_its_own_descriptors(self):
        rc, out, err = self.run_forking(FORKED_CLOSES_ITS_OWN)
        self.assertEqual((rc, err), (0, ""), out)
        self.assertEqual(out.splitlines()[-1], "FORKED 2 0 2")


if __name__ == "__main__":
    unittest.main()
