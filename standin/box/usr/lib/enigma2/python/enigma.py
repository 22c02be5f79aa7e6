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
"""
import heapq
import itertools
import sys
import time
import traceback
import weakref


class HostCrash(BaseException):
    """An exception escaped into the host: on a box the user interface restarts."""


class MainLoop(object):
    def __init__(self):
        self.now = 0  # milliseconds
        self.strict = True
        self.crashes = []  # (where, exception) of every escaped exception
        self._due = []
        self._order = itertools.count()
        self._calls = []  # work for the next pass: (callable, args)
        self._running = None  # (clock, wall time) when the outermost callback started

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
                self.now = max(self.now, self.clock())
                self._running = None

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

    def idle(self):
        return not self._calls and not self._live()

    def run_pass(self):
        """Runs queued calls, then the next due timer if any. False when idle."""
        if self._calls:
            calls, self._calls = self._calls, []
            for func, args in calls:
                func(*args)
            return True
        while self._due:
            when, _order, ref, generation = heapq.heappop(self._due)
            timer = ref()
            if timer is None or timer._generation != generation:
                continue  # gone, stopped or restarted since
            self.now = max(self.now, when)
            timer._fire()
            return True
        return False

    def advance(self, ms):
        """Lets ms milliseconds pass, running what falls due in them."""
        until = self.now + ms
        while True:
            if self._calls:
                self.run_pass()
                continue
            live = self._live()
            # What fell due while a callback blocked runs now, late.
            if not live or min(live)[0] > max(until, self.now):
                break
            self.run_pass()
        self.now = max(until, self.now)

    def run_until_idle(self, max_passes=100000):
        for _ in range(max_passes):
            if not self.run_pass():
                return
        raise RuntimeError("main loop never became idle")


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
