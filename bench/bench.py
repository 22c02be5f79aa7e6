"""Benchmarks of the built module, as ratios measured side by side in one run.

    make bench [PY=3] [ARGS="--quick"]
    build/python3.12 bench/bench.py --build build    (any one interpreter of the build)

Runs under the build's wrapper (build/python2, build/python3 or
build/python3.X), which puts the stand-in box on the path; make bench PY=3
runs build/python3, the first Python 3 of the build, and each other one is
run through its own wrapper as above. Prints a table and writes the same
figures to BUILD/bench/bench-pyX.Y.json, X.Y the interpreter's version
(build/bench/bench-py2.7.json for make bench). It passes or fails nothing on
speed. Instruction counts and memory hold from run to run; times vary with
the machine's load, so compare several runs.

  load       importing jos in a fresh interpreter, against a fresh
             interpreter doing the same twenty imports alone
  retrieval  ParsirajPodatke on replies of 20 to 100,000 entries from the
             stand-in service (its own process, on loopback), against the
             floor (the same request, read and JSON parse alone) and against
             the same listing written as a plain Python loop
  wait       what a viewer waits for: the whole retrieval (the timer's
             callback to the list set) of a 20-entry page from a service that
             answers after a round trip (--latency, 300 ms), the module and
             the same behaviour written soundly in plain Python (a request
             thread of its own, the wait in select on a pipe), each over the
             floor; five runs (three with --quick), each in a fresh
             interpreter, judged on the median of their medians
  lifecycle  resident memory before and after 10,000 screens opened, run and
             closed in the stand-in host, the setting jos.TMDB_BACKGROUND off
             and on
  stall      the main loop's longest stall during one retrieval, the setting
             off and on, on 2.7 and the Python 3 the bench runs on (the
             build's first with make bench), beside the plain Python peers
             (bench/stall.py)
  callgrind  instructions of the whole process, every thread counted, for
             the whole retrieval over real HTTP at 1,000 and 10,000 entries:
             the module, the plain Python retrieval and the floor, read as
             the cost of each further entry over the floor
  goals      the figures beside their goals: the wait never slower than
             plain Python's; at least 3x fewer instructions per further
             entry than plain Python (1.2x with a Screen or a bcolors made
             by a metaclass); resident growth under 64 kB per 10,000
             screens; the background stall at most 5 ms and no longer than
             the plain peer's, and at most 1 ms more to the list than the
             blocking wait

Wall times are medians with their spread: the middle half of the rounds,
or the lowest to the highest of several runs. The parts shared with
bench/stall.py (the box, the service, the plain Python peers) are in
bench/common.py.
"""
import argparse
import gc
import json
import os
import resource
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
from common import (KEY, PYTHON_DIR, PYTHON_LISTING, SOURCE, median, open_box, plain_retrieval,  # noqa: E402
                    reply_body, spread)

SIZES = (20, 1000, 10000, 100000)
PAGE = 4096

# The same twenty imports the module's load makes, written out.
FLOOR_IMPORTS = '''
from Plugins.Extensions.Vidrel import _
import os
import json
try:
    from PIL import Image
except ImportError:
    import Image
%(urllib)s
from Plugins.Extensions.Vidrel.VidrelMessage import VidrelMessage
from time import *
from Screens.Screen import Screen
from Components.Label import Label
from Components.Pixmap import Pixmap
from Tools.LoadPixmap import LoadPixmap
from Components.MenuList import MenuList
from Plugins.Plugin import PluginDescriptor
from Screens.InfoBar import InfoBar, MoviePlayer
from Components.ActionMap import ActionMap, NumberActionMap
%(parse)s
from enigma import eTimer, getDesktop, eServiceCenter, eDVBServicePMTHandler, iServiceInformation, \\
    iPlayableService, eServiceReference, ePoint, eSize
from Tools.Directories import resolveFilename, pathExists, fileExists, SCOPE_PLUGINS
''' % ({"urllib": "import urllib.request as urllib",
        "parse": "from urllib.parse import parse_qs, unquote_plus\n"
                 "from urllib.request import Request, URLError, urlopen as urlopen2"}
       if sys.version_info[0] >= 3 else
       {"urllib": "import urllib",
        "parse": "from urlparse import parse_qs\nfrom urllib import unquote_plus\n"
                 "from urllib2 import Request, URLError, urlopen as urlopen2"})

LOAD_RUN = '''
import sys, time as _clock
started = _clock.time()
%s
elapsed = _clock.time() - started
sys.stderr.write("elapsed %%r\\n" %% elapsed)
'''


def rss_kb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE // 1024


def peak_kb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


# -- the stand-in box and service ---------------------------------------------

class Bench(common.Box):
    def __init__(self, build, quick, latency_ms=300):
        common.Box.__init__(self, build)
        self.quick = quick
        self.latency_ms = latency_ms

    def worker(self, *args):
        process = self.python([os.path.abspath(__file__), "--build", self.build] + (["--quick"] if self.quick else [])
                              + ["--worker"] + list(args), stdout=subprocess.PIPE)
        out, _ = process.communicate()
        if process.returncode != 0:
            raise SystemExit("bench worker %s failed (%d)" % (" ".join(args), process.returncode))
        return json.loads(out.decode("utf-8").strip().splitlines()[-1])

    # -- load ------------------------------------------------------------
    def load(self):
        runs = 8 if self.quick else 30
        module_code = LOAD_RUN % "from Plugins.Extensions.Vidrel import jos"
        floor_code = LOAD_RUN % FLOOR_IMPORTS
        times = {"module": [], "floor": []}
        for i in range(runs):
            order = [("module", module_code), ("floor", floor_code)]
            if i % 2:
                order.reverse()
            for name, code in order:
                process = self.python(["-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                _, err = process.communicate()
                lines = [l for l in err.decode("utf-8").splitlines() if l.startswith("elapsed ")]
                if process.returncode != 0 or not lines:
                    raise SystemExit("load run failed: %s" % err.decode("utf-8"))
                times[name].append(float(lines[-1].split()[1]))
        module, floor = median(times["module"]), median(times["floor"])
        return {"runs": runs, "module_ms": module * 1e3, "floor_ms": floor * 1e3,
                "module_spread_ms": [v * 1e3 for v in spread(times["module"])],
                "floor_spread_ms": [v * 1e3 for v in spread(times["floor"])],
                "overhead_ms": (module - floor) * 1e3, "ratio": module / floor}

    # -- retrieval -------------------------------------------------------
    def retrieval(self):
        figures = []
        for n in SIZES:
            reply_file = os.path.join(self.root, "reply-%d.json" % n)
            with open(reply_file, "wb") as f:
                f.write(reply_body(n))
            service, base = self.service(reply_file)
            try:
                figures.append(self.worker("retrieval", str(n), base))
            finally:
                service.terminate()
                service.wait()
                os.unlink(reply_file)
        return figures

    # -- wait ------------------------------------------------------------
    def wait(self):
        reply_file = os.path.join(self.root, "reply-wait.json")
        with open(reply_file, "wb") as f:
            f.write(reply_body(WAIT_ENTRIES))
        service, base = self.service(reply_file, self.latency_ms)
        try:
            # Several runs, each a fresh interpreter: the goal is judged on the
            # median of the runs' medians, their lowest and highest the spread.
            runs = [self.worker("wait", base, str(self.latency_ms)) for _ in range(3 if self.quick else WAIT_RUNS)]
            result = dict(runs[0])
            for key in ("floor_ms", "module_ms", "plain_ms", "module_over_floor_ms", "plain_over_floor_ms"):
                values = [run[key] for run in runs]
                result[key] = median(values)
                result[key.replace("_ms", "_runs_ms")] = values
            result["runs"] = len(runs)
            return result
        finally:
            service.terminate()
            service.wait()
            os.unlink(reply_file)

    # -- lifecycle -------------------------------------------------------
    def lifecycle(self):
        service, base = self.service()
        try:
            count = str(1000 if self.quick else 10000)
            result = self.worker("lifecycle", count, base)
            result["background"] = self.worker("lifecycle", count, base, "background")
            return result
        finally:
            service.terminate()
            service.wait()

    # -- stall -----------------------------------------------------------
    def stall(self):
        import stall
        return stall.measure(self.build, self.quick, self.latency_ms)

    # -- callgrind -------------------------------------------------------
    def callgrind(self):
        if not find_program("valgrind"):
            return {"skipped": "valgrind is not installed"}
        services = {}
        runs = []
        try:
            for n in CALLGRIND_SIZES:
                reply_file = os.path.join(self.root, "reply-cg-%d.json" % n)
                with open(reply_file, "wb") as f:
                    f.write(reply_body(n))
                services[n] = self.service(reply_file) + (reply_file,)
            for form in HOST_FORMS:
                env = dict(self.env)
                if form == "metaclass Screen":
                    env["VIDREL_STANDIN_SCREEN"] = "metaclass"
                for n in CALLGRIND_SIZES:
                    for mode in ("floor", "module", "plain"):
                        out = os.path.join(self.folder, "callgrind.%s.%d.%s.out" % (form.replace(" ", "-"), n, mode))
                        runs.append((form, n, mode, out, subprocess.Popen(
                            ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, sys.executable,
                             os.path.abspath(__file__), "--build", self.build, "--worker", "instructions", str(n),
                             mode, services[n][1], form],
                            env=env, cwd=os.path.join(self.root, PYTHON_DIR), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)))
            counts = {}
            for form, n, mode, out, process in runs:
                _, err = process.communicate()
                if process.returncode != 0:
                    raise SystemExit("callgrind run failed: %s" % err.decode("utf-8", "replace")[-2000:])
                counts[form, n, mode] = callgrind_total(out)
        finally:
            for process, _base, reply_file in services.values():
                process.terminate()
                process.wait()
                os.unlink(reply_file)
        # Each run is one whole process (start, load, one retrieval, exit),
        # every thread counted; the same process without the module's work
        # (the bare request, read and parse) is the floor. What one further
        # entry costs over the floor cancels everything fixed.
        low, high = CALLGRIND_SIZES
        result = {}
        for form in HOST_FORMS:
            over = dict(((n, mode), counts[form, n, mode] - counts[form, n, "floor"])
                        for n in CALLGRIND_SIZES for mode in ("module", "plain"))
            figures = {"counts": dict(("%d %s" % (n, mode), counts[form, n, mode]) for n in CALLGRIND_SIZES
                                      for mode in ("floor", "module", "plain"))}
            for mode in ("module", "plain"):
                figures[mode + "_over_floor"] = dict((str(n), over[n, mode]) for n in CALLGRIND_SIZES)
                figures[mode + "_per_entry"] = (over[high, mode] - over[low, mode]) / float(high - low)
            figures["ratio"] = figures["plain_per_entry"] / figures["module_per_entry"]
            result[form] = figures
        return result


CALLGRIND_SIZES = (1000, 10000)
# The host as the real one makes it (Screen a plain dict subclass), and two
# forms a host or a plugin may have: a Screen, or a bcolors, made by a
# metaclass of its own.
HOST_FORMS = ("real host", "metaclass Screen", "metaclass bcolors")
WAIT_ENTRIES = 20  # a real page
WAIT_RUNS = 5


def find_program(name):
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        if os.access(os.path.join(folder, name), os.X_OK):
            return True
    return False


def callgrind_total(path):
    with open(path) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise SystemExit("no total in " + path)


# -- the workers: each runs in its own interpreter ----------------------------

class Stub(object):
    """The fetch and the parse replaced by the already parsed reply, so that
    what is timed is the listing and the texts around it."""

    def __init__(self, data):
        self.data = data

    def __call__(self, url, timeout=None):
        return self

    def read(self):
        return b""

    def loads(self, body):
        return self.data


def python_listing(jos):
    namespace = {}
    exec(PYTHON_LISTING, namespace)
    parse = namespace["parse"]

    def run(screen, urlopen2=None, json_module=None):
        parse(screen, urlopen2 or jos.urlopen2, json_module or jos.json, jos.bcolors, jos._, jos.TMDB_URL_BASE,
              jos.apiTMDB, jos.TMDB_TIMEOUT)
    return run


def worker_retrieval(n, base, quick):
    enigma, Session, jos = open_box()
    session = Session()
    jos.TMDB_URL_BASE = base
    in_python = python_listing(jos)
    rounds = {20: 200, 1000: 300, 10000: 60, 100000: 5}[n]
    if quick:
        rounds = max(3, rounds // 5)

    def screen():
        return jos.VidrelJos(session, 550, "Ref")

    def floor():
        response = jos.urlopen2(base + "movie/550/similar?api_key=" + KEY, timeout=jos.TMDB_TIMEOUT)
        return json.loads(response.read())

    data = floor()
    stub = Stub(data)
    expected = screen()
    in_python(expected, stub, stub)
    got = screen()
    saved = jos.urlopen2, jos.json
    jos.urlopen2, jos.json = stub, stub
    got.ParsirajPodatke()
    jos.urlopen2, jos.json = saved
    if got.mList != expected.mList or len(got.mList) != n or got.getTitle() != expected.getTitle() or \
            got["subTitle"].getText() != expected["subTitle"].getText():
        raise SystemExit("the module and the Python loop disagree at %d entries" % n)
    del data, expected, got

    def module_http(s):
        s.ParsirajPodatke()

    def module_listing(s, stub):
        jos.urlopen2, jos.json = stub, stub
        try:
            s.ParsirajPodatke()
        finally:
            jos.urlopen2, jos.json = saved

    start_kb = rss_kb()
    times = dict((k, []) for k in ("floor", "module", "module_listing", "python_listing", "module_fixed",
                                   "python_fixed"))
    parsed = floor()
    empty = Stub({"results": []})
    for i in range(rounds):
        stub = Stub(parsed)
        runs = [("floor", lambda s: setattr(s, "data", floor())), ("module", module_http),
                ("module_listing", lambda s: module_listing(s, stub)),
                ("python_listing", lambda s: in_python(s, stub, stub)),
                ("module_fixed", lambda s: module_listing(s, empty)),
                ("python_fixed", lambda s: in_python(s, empty, empty))]
        shift = i % len(runs)
        for name, run in runs[shift:] + runs[:shift]:
            s = screen()
            gc.collect()
            started = time.time()
            run(s)
            times[name].append(time.time() - started)
            del s
    result = dict(("%s_s" % k, median(v)) for k, v in times.items())
    result.update(("%s_spread_s" % k, spread(v)) for k, v in times.items())
    f = result["floor_s"]
    result.update({
        "entries": n, "rounds": rounds,
        "overhead_share": (result["module_s"] - f) / f,
        "listing_share": result["module_listing_s"] / f,
        "python_ratio": result["python_listing_s"] / result["module_listing_s"],
        # The cost of one more entry: the listing less the same run over no
        # entries (the request stubs, the title and the count label), taken
        # in the same round, so that a slow stretch of the machine or a slow
        # start of the request's thread weighs on one round alone.
        "module_ns_per_entry": median([a - b for a, b in zip(times["module_listing"], times["module_fixed"])])
        / n * 1e9,
        "python_ns_per_entry": median([a - b for a, b in zip(times["python_listing"], times["python_fixed"])])
        / n * 1e9,
        "peak_kb": peak_kb() - start_kb,
    })
    result["python_entry_ratio"] = result["python_ns_per_entry"] / result["module_ns_per_entry"]
    return result


def worker_lifecycle(count, base, background=False, warm_up=1000):
    """Resident memory over two windows of count screens each, after warm_up
    screens. The first window shows the allocators settling; the second,
    the growth that goes on with use, which is what a leak would add.
    background: with jos.TMDB_BACKGROUND set."""
    enigma, Session, jos = open_box()
    jos.TMDB_URL_BASE = base
    jos.TMDB_BACKGROUND = background

    class Quiet(object):
        def write(self, text):
            pass

        def flush(self):
            pass

    def cycle():
        enigma.mainloop.__init__()
        session = Session()
        screen = session.open(jos.VidrelJos, 550, "The Night Shift Club")
        enigma.mainloop.run_until_idle()
        if len(screen.mList) != 6:
            raise SystemExit("a screen of the cycle listed %r" % (screen.mList,))
        session.keyPress("cancel")
        enigma.mainloop.run_until_idle()
        if session.current_dialog is not None:
            raise SystemExit("cancel did not close the screen")

    def window():
        gc.collect()
        before = rss_kb()
        started = time.time()
        steps = []
        for i in range(count):
            cycle()
            if (i + 1) % (count // 4) == 0:
                steps.append(rss_kb() - before)
        elapsed = time.time() - started
        gc.collect()
        after = rss_kb()
        return {"rss_before_kb": before, "rss_after_kb": after, "growth_kb": after - before, "steps_kb": steps,
                "ms_per_screen": elapsed / count * 1e3}

    saved, sys.stdout = sys.stdout, Quiet()
    try:
        # First-time allocations (the interpreter's caches and pools, the
        # socket and HTTP modules) come within the first thousand. Over the
        # next several thousand the allocators settle: resident memory rises
        # by 150 to 700 kB here in steps at no fixed place (a build with a
        # new thread per request alike), while the live Python objects grow
        # by some 20 kB (tracemalloc), and it is flat after.
        for _ in range(warm_up):
            cycle()
        settling = window()
        steady = window()
    finally:
        sys.stdout = saved
    result = dict(steady)
    result.update({"screens": count, "warm_up": warm_up, "settling": settling,
                   "growth_bytes_per_screen": steady["growth_kb"] * 1024.0 / count})
    return result


def whole_retrievals(jos, base):
    """The three ways to the same screen, each a callable on a fresh screen:
    the floor (the bare request, read and parse), the module's retrieval and
    the plain Python one."""
    plain = plain_retrieval(jos)
    url = base + "movie/550/similar?api_key=" + KEY

    def floor(s):
        response = jos.urlopen2(url, timeout=jos.TMDB_TIMEOUT)
        try:
            s.data = json.loads(response.read())
        finally:
            response.close()
    return {"floor": floor, "module": lambda s: s.ParsirajPodatke(), "plain": plain}


def worker_wait(base, latency_ms, quick):
    enigma, Session, jos = open_box()
    session = Session()
    jos.TMDB_URL_BASE = base
    runs = whole_retrievals(jos, base)
    check = {}
    for name in ("module", "plain"):
        s = jos.VidrelJos(session, 550, "Ref")
        runs[name](s)
        check[name] = (list(s.mList), s.getTitle(), s["subTitle"].getText())
    if check["module"] != check["plain"] or len(check["module"][0]) != WAIT_ENTRIES:
        raise SystemExit("the module and the plain retrieval disagree: %r" % (check,))
    rounds = 12 if quick else 40
    times = dict((name, []) for name in runs)
    order = sorted(runs)
    for i in range(rounds):
        shift = i % len(order)
        for name in order[shift:] + order[:shift]:
            s = jos.VidrelJos(session, 550, "Ref")
            gc.collect()
            started = time.time()
            runs[name](s)
            times[name].append(time.time() - started)
            del s
    floor = median(times["floor"])
    result = {"entries": WAIT_ENTRIES, "latency_ms": float(latency_ms), "rounds": rounds, "floor_ms": floor * 1e3}
    for name in ("module", "plain"):
        result[name + "_ms"] = median(times[name]) * 1e3
        # The median of each round's own difference: a slow stretch of the
        # service's clock weighs on one round alone.
        result[name + "_over_floor_ms"] = median([a - b for a, b in zip(times[name], times["floor"])]) * 1e3
    return result


def worker_instructions(n, mode, base, form):
    """One process, one whole retrieval of n entries over real HTTP."""
    import select  # noqa: F401  every mode loads what the plain retrieval uses
    import threading  # noqa: F401
    enigma, Session, jos = open_box()
    session = Session()
    jos.TMDB_URL_BASE = base
    jos.TMDB_TIMEOUT = 600  # under callgrind a retrieval takes a while
    if form == "metaclass bcolors":
        palette = type("Palette", (type,), {})
        jos.bcolors = palette("bcolors", (object,), dict((k, v) for k, v in vars(jos.bcolors).items()
                                                         if not k.startswith("__")))
    runs = whole_retrievals(jos, base)
    screen = jos.VidrelJos(session, 550, "Ref")
    gc.collect()
    runs[mode](screen)
    if mode != "floor" and len(screen.mList) != n:
        raise SystemExit("%s listed %d of %d entries" % (mode, len(screen.mList), n))
    return {"mode": mode, "lines": len(screen.mList)}


def run_worker(args):
    kind = args.worker[0]
    if kind == "retrieval":
        result = worker_retrieval(int(args.worker[1]), args.worker[2], args.quick)
    elif kind == "lifecycle":
        result = worker_lifecycle(int(args.worker[1]), args.worker[2], args.worker[3:] == ["background"])
    elif kind == "wait":
        result = worker_wait(args.worker[1], args.worker[2], args.quick)
    elif kind == "instructions":
        result = worker_instructions(int(args.worker[1]), args.worker[2], args.worker[3], args.worker[4])
    else:
        raise SystemExit("unknown worker " + kind)
    sys.stdout.write(json.dumps(result) + "\n")


# -- the table ----------------------------------------------------------------

def table(figures):
    out = []
    load = figures["load"]
    out.append("Python %s, %s" % (figures["python"], figures["machine"]))
    out.append("")
    out.append("Load (median of %d fresh interpreters each; the middle half of them as the spread)" % load["runs"])
    out.append("  the twenty imports alone   %8.2f ms   %s" % (load["floor_ms"], ms_span(load.get("floor_spread_ms"))))
    out.append("  import jos                 %8.2f ms   %s" % (load["module_ms"], ms_span(load.get("module_spread_ms"))))
    out.append("  overhead                   %8.2f ms   ratio %.3f" % (load["overhead_ms"], load["ratio"]))
    out.append("")
    out.append("Retrieval (medians, interleaved; floor = request + read + JSON parse)")
    out.append("  %8s %9s %9s %9s %9s %9s %9s %8s %8s %8s" % (
        "entries", "floor ms", "module ms", "overhead", "listing", "fixed ms", "ns/entry", "py ns/e",
        "py/mod", "peak MB"))
    for r in figures["retrieval"]:
        out.append("  %8d %9.3f %9.3f %8.1f%% %8.1f%% %9.3f %9s %8s %8.2f %8.1f" % (
            r["entries"], r["floor_s"] * 1e3, r["module_s"] * 1e3, r["overhead_share"] * 100,
            r["listing_share"] * 100, r["module_fixed_s"] * 1e3, per_entry(r, "module_ns_per_entry"),
            per_entry(r, "python_ns_per_entry"), r["python_ratio"], r["peak_kb"] / 1024.0))
    out.append("  the middle half of the rounds, ms:")
    for r in figures["retrieval"]:
        out.append("  %8d floor %s, module %s, listing %s, plain loop's listing %s" % (
            r["entries"], ms_span(r.get("floor_spread_s"), 1e3), ms_span(r.get("module_spread_s"), 1e3),
            ms_span(r.get("module_listing_spread_s"), 1e3), ms_span(r.get("python_listing_spread_s"), 1e3)))
    out.append("  overhead: the module's whole run less the floor, over the floor; listing: the module's")
    out.append("  listing and texts timed alone (request and parse stubbed), over the floor; fixed: the same")
    out.append("  over no entries (the host's translations, title, label); ns/entry: (listing - fixed) / entries;")
    out.append("  noise: fewer than %d entries, or below zero: the entries' part is lost in the rounds' spread"
               % PER_ENTRY_FROM)
    out.append("  py/mod: the plain Python loop's listing time over the module's")
    per = dict((r["entries"], r["module_ns_per_entry"]) for r in figures["retrieval"])
    if 1000 in per and 100000 in per:
        out.append("  per-entry cost, 100,000 over 1,000 entries: %.2f" % (per[100000] / per[1000]))
    out.append("")
    life = figures["lifecycle"]
    out.append("Lifecycle (screens opened, run and closed, each with a retrieval: %d to warm up, then two"
               % life["warm_up"])
    out.append("  windows of %d; resident memory over the window, and what each quarter of it added)"
               % life["screens"])
    for setting, run in (("", life), ("setting on, ", life.get("background"))):
        if run is None:
            continue
        for name, what in (("settling", "first window, the allocators settling"), (None, "second window")):
            window = run[name] if name else run
            out.append("  %-40s %+6d kB (%d to %d kB; by quarter %s kB), %.2f ms per screen" % (
                setting + what, window["growth_kb"], window["rss_before_kb"], window["rss_after_kb"],
                ", ".join("%+d" % k for k in quarter_growth(window["steps_kb"])), window["ms_per_screen"]))
    out.append("")
    if "stall" in figures:
        import stall
        out.extend(stall.table(figures["stall"]))
        out.append("")
    w = figures["wait"]
    runs = w.get("runs", 1)
    out.append("Whole retrieval, %d entries, the service answering after %.0f ms (%d runs of %d interleaved rounds;"
               % (w["entries"], w["latency_ms"], runs, w["rounds"]))
    out.append("  the median of the runs' medians, and their lowest to highest)")
    out.append("  floor (request + read + JSON parse)   %9.3f ms   %s" % (w["floor_ms"], runs_span(w, "floor")))
    for name, what in (("module", "the module"), ("plain", "plain Python, same bounded wait")):
        out.append("  %-37s %9.3f ms   %s; over the floor %7.3f ms   %s" % (
            what, w[name + "_ms"], runs_span(w, name), w[name + "_over_floor_ms"],
            runs_span(w, name + "_over_floor")))
    out.append("")
    cg = figures["callgrind"]
    if "skipped" in cg:
        out.append("Callgrind: " + cg["skipped"])
    else:
        out.append("Callgrind (instructions of the whole process, every thread, real HTTP; over the floor)")
        for form in HOST_FORMS:
            f = cg[form]
            out.append("  %s: %s; per further entry (%d to %d): module %.0f, plain Python %.0f" % (
                form, ", ".join("%d entries module %+d, plain %+d" % (n, f["module_over_floor"][str(n)],
                                                                     f["plain_over_floor"][str(n)])
                                for n in CALLGRIND_SIZES),
                CALLGRIND_SIZES[0], CALLGRIND_SIZES[1], f["module_per_entry"], f["plain_per_entry"]))
    out.append("")
    out.extend(goals(figures))
    return "\n".join(out)


def ms_span(pair, scale=1.0):
    """A spread as printed: "(low to high)"."""
    return "(%.3f to %.3f)" % (pair[0] * scale, pair[1] * scale) if pair else ""


def runs_span(wait, name):
    values = wait.get(name + "_runs_ms")
    return ms_span((min(values), max(values))) if values else ""


# Below this many entries the entries' own part of the listing is smaller
# than the spread of the listing between rounds.
PER_ENTRY_FROM = 1000


def per_entry(row, key):
    """A per-entry figure as printed: "noise" where it cannot be told from
    the rounds' spread (too few entries, or a difference below zero)."""
    value = row[key]
    if row["entries"] < PER_ENTRY_FROM or value <= 0:
        return "noise"
    return "%.0f" % value


def quarter_growth(steps_kb):
    """What each quarter of a window added, from the resident growth since
    the window's start at the end of each quarter."""
    return [b - a for a, b in zip([0] + list(steps_kb[:-1]), steps_kb)]


def goals(figures):
    """The goals beside what this run measured: what a viewer waits for,
    instructions per further entry, resident growth and the stall."""
    out = ["Goals"]
    w = figures["wait"]
    module, plain = w["module_over_floor_ms"], w["plain_over_floor_ms"]
    out.append("  %-66s %17s  %7s  %-14s %s" % (
        "the wait over the floor, module / plain (ms), median of %d runs" % w.get("runs", 1),
        "%.3f / %.3f" % (module, plain), "", "goal <= plain", "met" if module <= plain else "NOT MET"))
    cg = figures["callgrind"]
    if "skipped" not in cg:
        for form, goal in zip(HOST_FORMS, (3.0, 1.2, 1.2)):
            f = cg[form]
            out.append("  %-66s %17s  %6.2fx  goal >= %.1fx  %s" % (
                "instructions per further entry, %s, plain / module" % form,
                "%.0f / %.0f" % (f["plain_per_entry"], f["module_per_entry"]), f["ratio"], goal,
                "met" if f["ratio"] >= goal else "NOT MET"))
    life = figures["lifecycle"]
    for setting, run in (("", life), (", setting on", life.get("background"))):
        if run is None:
            continue
        per_10k = run["growth_kb"] * 10000.0 / run["screens"]
        # A quick run's windows of 1,000 screens are too short for the allocators
        # to settle: its figure is shown, not judged.
        verdict = "not judged (quick)" if figures.get("quick") else "met" if per_10k < 64 else "NOT MET"
        out.append("  %-66s %17s  %7s  goal < 64 kB  %s" % (
            "resident growth per 10,000 screens, second window" + setting, "%+.0f kB" % per_10k, "", verdict))
    if "stall" in figures:
        import stall
        out.extend(stall.goals(figures["stall"]))
    return out


def machine():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except IOError:
        pass
    return "%s, %d cores" % (cpu, os.sysconf("SC_NPROCESSORS_ONLN"))


PARTS = ("load", "retrieval", "wait", "lifecycle", "stall", "callgrind")


def main(argv):
    parser = argparse.ArgumentParser(prog="make bench ARGS=...", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"), help="the build folder (default: build)")
    parser.add_argument("--quick", action="store_true", help="fewer runs and screens, for a first look")
    parser.add_argument("--latency", type=float, default=300, metavar="MS",
                        help="the stand-in service's round trip for the whole-retrieval wait (default: 300)")
    parser.add_argument("--only", nargs="+", choices=PARTS, help="run these parts alone (no table)")
    parser.add_argument("--worker", nargs="+", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.worker:
        return run_worker(args)
    if "JOS_BOX_ROOT" not in os.environ:
        raise SystemExit("run it through the build's wrapper: make bench")
    bench = Bench(os.path.abspath(args.build), args.quick, args.latency)
    try:
        figures = {"python": "%d.%d.%d" % sys.version_info[:3], "machine": machine(), "quick": args.quick}
        for part in args.only or PARTS:
            sys.stderr.write("bench: %s...\n" % part)
            figures[part] = getattr(bench, part)()
    finally:
        bench.close()
    if args.only:
        sys.stdout.write(json.dumps(figures, indent=2, sort_keys=True) + "\n")
        return
    path = os.path.join(bench.folder, "bench-py%d.%d.json" % sys.version_info[:2])
    with open(path, "w") as f:
        json.dump(figures, f, indent=2, sort_keys=True)
    sys.stdout.write(table(figures) + "\n\nfigures written to %s\n" % path)


if __name__ == "__main__":
    main(sys.argv[1:])
