"""Stand-in for the host's enigma module: timers on a main loop, the desktop,
and the service names a plugin imports.

The main loop keeps its own clock, so tests run timers in due order without
waiting on the wall clock. As on a box, the loop runs everything: while a
callback blocks (a request waiting for its reply), no timer fires and
nothing is drawn; the time the callback took is added to the clock, so
timers that fell due meanwhile run late, once it returns. A timer started
inside a callback counts, as a box's does, from the moment it is started:
from the callback's start plus the time it has taken so far. In strict mode (the default) an exception that
escapes a timer, action or layout callback is a crash, as on a box, where it
shows the crash screen and restarts the user interface.

Socket notifiers (eSocketNotifier) are the exception to the loop's own
clock: while any runs, a pass polls their descriptors with the time to the
next due timer as its time-out, as a box's loop does, and the real time that
wait takes passes on the loop's clock. So a timer 300 ms ahead then fires
after 300 real milliseconds, unless a descriptor becomes ready first. With no
notifier running, nothing waits on the wall clock.

For measurement, the loop keeps the longest stretch one pass of it (or one
host callback) kept it from polling: longest_stall(), reset_stalls().
"""
import heapq
import itertools
import select
import sys
import time
import traceback
import weakref


class HostCrash(BaseException):
    """An exception escaped into the host: on a box the user interface restarts."""


# What poll(2) reports whether asked or not.
POLL_ALWAYS = select.POLLERR | select.POLLHUP | select.POLLNVAL
POLL_NAMES = ((select.POLLERR, "POLLERR"), (select.POLLHUP, "POLLHUP"), (select.POLLNVAL, "POLLNVAL"))
# The longest single wait of a pass that has no time-out of its own, so that
# the real-time caps below are checked while notifiers wait.
WAIT_SLICE_MS = 100


class MainLoop(object):
    def __init__(self):
        self.now = 0  # milliseconds
        self.strict = True
        self.crashes = []  # (where, exception) of every escaped exception
        # Real seconds a test's loop may run past what it asked for before
        # run_until_idle or advance gives up with an error: a notifier that
        # never quiets cannot hang a test.
        self.max_wall = 60.0
        self._due = []
        self._order = itertools.count()
        self._calls = []  # work for the next pass: (callable, args)
        self._running = None  # (clock, wall time) when the outermost callback started
        self._notifiers = {}  # descriptor -> weak reference to the notifier running on it
        self.notifiers_started = 0  # every start of a notifier, for tests and measurement
        self._anchor = None  # (clock, wall time) from which the clock follows real time
        self.reset_stalls()

    # -- measurement -------------------------------------------------------
    def reset_stalls(self):
        self._longest_stall = (0.0, None)
        self.passes = 0

    def longest_stall(self):
        """The longest time, in milliseconds, that one pass of the loop (or one
        host callback) kept the loop from polling, since reset_stalls()."""
        return self._longest_stall[0]

    def longest_stall_where(self):
        """What ran during the longest stall."""
        return self._longest_stall[1]

    def _stalled(self, started, where):
        ms = (time.time() - started) * 1000.0
        if ms > self._longest_stall[0]:
            self._longest_stall = (ms, where)

    def clock(self):
        """The loop's clock now: inside a callback, the time it has taken so
        far is on it already."""
        if self._running is None:
            return self.now
        at, started = self._running
        return at + int((time.time() - started) * 1000)

    def invoke(self, where, func, *args):
        """Calls func as the host calls a callback: what escapes is a crash.
        The time it takes passes on the loop's clock."""
        outermost = self._running is None
        if outermost:
            self._running = (self.now, time.time())
        try:
            return func(*args)
        except Exception as e:
            self.crashes.append((where, e))
            sys.stderr.write("[host] exception in %s:\n" % where)
            traceback.print_exc()
            if self.strict:
                raise HostCrash("%s: %s: %s" % (where, type(e).__name__, e))
        finally:
            if outermost:
                self._stalled(self._running[1], where)
                self.now = max(self.now, self.clock())
                self._running = None

    def crash(self, where, error):
        """What the real core stops the process on (a failed assertion): on a
        box the whole user interface restarts. Recorded, printed, and raised
        in strict mode."""
        self.crashes.append((where, error))
        sys.stderr.write("[host] CRASH in %s: %s\n" % (where, error))
        if self.strict:
            raise HostCrash("%s: %s" % (where, error))

    def later(self, func, *args):
        """Runs func on the next pass of the loop."""
        self._calls.append((func, args))

    def _schedule(self, timer, when):
        # Weakly held: a timer whose owner is gone is destroyed and never fires.
        heapq.heappush(self._due, (when, next(self._order), weakref.ref(timer), timer._generation))

    def _live(self):
        live = []
        for entry in self._due:
            timer = entry[2]()
            if timer is not None and timer._generation == entry[3]:
                live.append(entry)
        return live

    def _next_due(self):
        """When the next live timer is due, or None."""
        live = self._live()
        return min(live)[0] if live else None

    # -- socket notifiers --------------------------------------------------
    def _register(self, notifier):
        fd = notifier._fd
        ref = self._notifiers.get(fd)
        other = ref() if ref is not None else None
        if other is not None and other is not notifier and other._running:
            # The real core asserts here and the process ends.
            self.crash("eSocketNotifier.start",
                       AssertionError("a second notifier started on descriptor %d, which has a running one" % fd))
            return False
        self._notifiers[fd] = weakref.ref(notifier)
        self.notifiers_started += 1
        if self._anchor is None:
            self._anchor = (self.clock(), time.time())
        return True

    def _follow_wall(self):
        """While notifiers run, every real millisecond passes on the clock,
        as on a box's monotonic clock (the time between passes included)."""
        if self._anchor is None:
            self._anchor = (self.now, time.time())
        at, wall = self._anchor
        self.now = max(self.now, at + int((time.time() - wall) * 1000))

    def _unregister(self, notifier):
        ref = self._notifiers.get(notifier._fd)
        if ref is not None and ref() in (notifier, None):
            del self._notifiers[notifier._fd]

    def running_notifiers(self):
        """(descriptor, notifier) of every notifier running now."""
        running = []
        for fd, ref in list(self._notifiers.items()):
            notifier = ref()
            if notifier is None or not notifier._running:
                del self._notifiers[fd]  # its last reference went: stopped
                continue
            running.append((fd, notifier))
        if not running:
            self._anchor = None  # the clock is the loop's own again
        return running

    def _poll_pass(self, deadline=None):
        """One pass while notifiers run: poll their descriptors until the next
        due timer (or the deadline on the loop's clock), the real time of the
        wait passing on the clock; then the callbacks of those ready, then a
        timer that is due. True if anything ran."""
        notifiers = self.running_notifiers()
        limits = [t for t in (self._next_due(), deadline) if t is not None]
        timeout = max(0, min(limits) - self.now) if limits else WAIT_SLICE_MS
        timeout = min(timeout, WAIT_SLICE_MS * 10)
        poller = select.poll()
        for fd, notifier in notifiers:
            poller.register(fd, notifier._requested | POLL_ALWAYS)
        notifier = notifiers = None  # the loop holds none while it waits
        self._follow_wall()
        before = self.now
        while True:
            try:
                events = poller.poll(timeout)
                break
            except (select.error, OSError) as error:  # Python 2: EINTR is not retried
                if error.args[0] != 4:
                    raise
        self._follow_wall()
        if not events:
            self.now = max(self.now, before + timeout)
        work = time.time()
        ran = False
        for fd, revents in events:
            ref = self._notifiers.get(fd)
            notifier = ref() if ref is not None else None
            if notifier is None or not notifier._running:
                continue  # stopped, or gone, by a callback before it in this pass
            ran = notifier._ready(revents) or ran
            del notifier
        if ran:
            self._stalled(work, "socket notifiers")
            self._follow_wall()
        due = self._next_due()
        if due is not None and due <= self.now:
            self._fire_next()
            ran = True
        return ran

    def _fire_next(self):
        while self._due:
            when, _order, ref, generation = heapq.heappop(self._due)
            timer = ref()
            if timer is None or timer._generation != generation:
                continue  # gone, stopped or restarted since
            self.now = max(self.now, when)
            started = time.time()
            timer._fire()
            self._stalled(started, "timer")
            return True
        return False

    def idle(self):
        return not self._calls and not self._live() and not self.running_notifiers()

    def run_pass(self):
        """Runs queued calls, then the next due timer if any. False when idle.
        While a notifier runs, the pass waits in real time as described above
        and is never idle."""
        self.passes += 1
        if self._calls:
            calls, self._calls = self._calls, []
            started = time.time()
            for func, args in calls:
                func(*args)
            self._stalled(started, "queued calls")
            return True
        if self.running_notifiers():
            self._poll_pass()
            return True
        return self._fire_next()

    def _check_wall(self, started, allowed, what):
        if time.time() - started > allowed:
            running = ", ".join("descriptor %d" % fd for fd, _n in self.running_notifiers()) or "none"
            raise RuntimeError("%s: still busy after %.1f s of real time (notifiers running: %s)" % (
                what, allowed, running))

    def advance(self, ms):
        """Lets ms milliseconds pass, running what falls due in them. While a
        notifier runs, those milliseconds pass in real time."""
        until = self.now + ms
        wall, allowed = time.time(), ms / 1000.0 + self.max_wall
        while True:
            if self._calls:
                self.run_pass()
                continue
            if self.running_notifiers():
                self._check_wall(wall, allowed, "advance(%d)" % ms)
                ran = self._poll_pass(deadline=until)
                if self.now >= until and not ran:
                    break
                continue
            live = self._live()
            # What fell due while a callback blocked runs now, late.
            if not live or min(live)[0] > max(until, self.now):
                break
            self.run_pass()
        self.now = max(until, self.now)

    def run_until_idle(self, max_passes=100000):
        """Runs passes until nothing is left to run. While a notifier runs the
        loop waits for it in real time (not idle), for max_wall seconds at
        most."""
        wall = time.time()
        for _ in range(max_passes):
            if not self.run_pass():
                return
            if self._notifiers:
                self._check_wall(wall, self.max_wall, "run_until_idle")
        raise RuntimeError("main loop never became idle")

    def run_until(self, condition, max_wall=10.0, max_passes=1000000):
        """Runs passes until condition() holds; True then. Raises when the loop
        goes idle first or after max_wall seconds of real time."""
        wall = time.time()
        for _ in range(max_passes):
            if condition():
                return True
            if not self.run_pass():
                if condition():
                    return True
                raise RuntimeError("main loop idle before the condition held")
            self._check_wall(wall, max_wall, "run_until")
        raise RuntimeError("run_until: %d passes and the condition never held" % max_passes)


mainloop = MainLoop()


class eTimer(object):
    def __init__(self):
        self.callback = []
        self._generation = 0
        self._active = False
        self._single = False
        self._interval = 0
        self.starts = []  # (msec, singleShot) of every start, for tests

    def start(self, msec, singleShot=False):
        # Starting a running timer stops it and starts it again from now.
        self.starts.append((msec, singleShot))
        self._generation += 1
        self._active = True
        self._single = bool(singleShot)
        self._interval = int(msec)
        mainloop._schedule(self, mainloop.clock() + self._interval)

    def stop(self):
        self._generation += 1
        self._active = False

    def isActive(self):
        return self._active

    def _fire(self):
        if self._single:
            self._active = False
        else:
            mainloop._schedule(self, mainloop.now + max(self._interval, 1))
        for func in list(self.callback):
            mainloop.invoke("timer callback %r" % (func,), func)


class eSocketNotifier(object):
    """Calls each callable in `callback` with the ready events (among those
    requested) on every pass of the loop in which the descriptor is ready,
    for as long as it runs. Level-triggered; weakly held by the loop; one
    running notifier per descriptor (a second is a crash, as in the core).
    A notifier whose last reference goes is stopped: the loop finds its weak
    reference dead and never calls it again (no finalizer, so that a notifier
    in a reference cycle is still collected on Python 2)."""

    def __init__(self, fd, requested, start_now=True):
        self.callback = []
        self._fd = int(fd)
        self._requested = int(requested)
        self._running = False
        self.unrequested = 0  # passes that reported POLLERR/POLLHUP/POLLNVAL not asked for
        if start_now:
            self.start()

    def start(self):
        if not self._running and mainloop._register(self):
            self._running = True

    def stop(self):
        if self._running:
            self._running = False
            mainloop._unregister(self)

    def isRunning(self):
        return self._running

    def getFD(self):
        return self._fd

    def getRequested(self):
        return self._requested

    def setRequested(self, mask):
        self._requested = int(mask)

    def _ready(self, revents):
        unasked = revents & POLL_ALWAYS & ~self._requested
        if unasked:
            self.unrequested += 1
            if self.unrequested == 1:  # logged once, not on every pass it stays so
                sys.stderr.write("[host] eSocketNotifier on descriptor %d: unhandled %s\n" % (
                    self._fd, "|".join(name for bit, name in POLL_NAMES if unasked & bit)))
        events = revents & self._requested
        if not events:
            return False
        for func in list(self.callback):
            mainloop.invoke("socket notifier callback %r" % (func,), func, events)
        return True


class eSize(object):
    def __init__(self, w=0, h=0):
        self._w, self._h = int(w), int(h)

    def width(self):
        return self._w

    def height(self):
        return self._h


class ePoint(object):
    def __init__(self, x=0, y=0):
        self._x, self._y = int(x), int(y)

    def x(self):
        return self._x

    def y(self):
        return self._y


class _Desktop(object):
    def __init__(self, w, h):
        self._size = eSize(w, h)

    def size(self):
        return self._size


_desktops = {0: _Desktop(1280, 720)}


def setDesktopSize(width, height, number=0):
    """Stand-in only: the size the next getDesktop reports."""
    _desktops[number] = _Desktop(width, height)


def getDesktop(number):
    return _desktops[number]


class eServiceReference(object):
    def __init__(self, *args):
        self.args = args


class eServiceCenter(object):
    @staticmethod
    def getInstance():
        return eServiceCenter()


class eDVBServicePMTHandler(object):
    pass


class iServiceInformation(object):
    sTitle = 0


class iPlayableService(object):
    evStart = 0
    evEnd = 1
