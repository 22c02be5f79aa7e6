"""Benchmarks of the built module, as ratios measured side by side in one run.

    make bench [PY=3] [ARGS="--quick"]

Runs under the build's wrapper (build/python2 or build/python3), which puts
the stand-in box on the path. Prints a table and writes the same figures to
BUILD/bench/bench.json. It passes or fails nothing on speed.

  load       importing jos in a fresh interpreter, against a fresh
             interpreter doing the same twenty imports alone
  retrieval  ParsirajPodatke on replies of 20 to 100,000 entries from the
             stand-in service (its own process, on loopback), against the
             floor (the same request, read and JSON parse alone) and against
             the same listing written as a plain Python loop
  lifecycle  resident memory before and after 10,000 screens opened, run and
             closed in the stand-in host
  callgrind  instruction counts of the listing (module and Python loop) over
             0, 1,000 and 10,000 entries, a figure that machine noise does
             not move
  goals      the listing's per-entry figures beside the goals set for them
"""
import argparse
import gc
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "standin", "tmdb"))
sys.path.insert(0, os.path.join(SOURCE, "tools"))

PYTHON_DIR = "usr/lib/enigma2/python"
PLUGIN_DIR = PYTHON_DIR + "/Plugins/Extensions/Vidrel"
KEY = "benchKey0123456789abcdef01234567"
SIZES = (20, 1000, 10000, 100000)
PAGE = 4096

# What the plugin would write without a compiled module: the listing and the
# texts after it, as plain Python over the same reply.
PYTHON_LISTING = '''
def parse(self, urlopen2, json, bcolors, _, TMDB_URL_BASE, apiTMDB, TMDB_TIMEOUT):
    url = TMDB_URL_BASE + self.WHAT + "/" + str(self.tmbdID) + "/similar?api_key=" + apiTMDB
    response = urlopen2(url, timeout=TMDB_TIMEOUT)
    self.data = json.loads(response.read())
    try:
        varijabla = "title" if self.WHAT == "movie" else "name"
        return_string = ""
        results = self.data["results"]
        if results:
            for count in results:
                return_string = bcolors.WHITE + count[varijabla]
                self.mList.append(str(return_string))
    except Exception:
        self.close()
    self["mList"].setList(self.mList)
    self.setTitle(bcolors.BLUE + _("Similar") + " - " + self.mTitle)
    zbroj = len(self.mList)
    self["subTitle"].setText(bcolors.BLUE + _("Count") + ": " + bcolors.WHITE + str(zbroj))
'''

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


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2.0


def rss_kb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE // 1024


def peak_kb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def reply_body(n):
    """A similar-titles reply of n movie entries in the service's real shape."""
    results = []
    for i in range(n):
        title = "Similar Title %d" % i
        results.append({"adult": False, "backdrop_path": "/b%d.jpg" % i, "genre_ids": [18, 53], "id": 1000 + i,
                        "original_language": "en", "original_title": title, "overview": "An overview.",
                        "popularity": 12.25, "poster_path": "/p%d.jpg" % i, "release_date": "1999-10-15",
                        "title": title, "video": False, "vote_average": 7.5, "vote_count": 4000})
    return json.dumps({"page": 1, "results": results, "total_pages": 1, "total_results": n}).encode("ascii")


# -- the stand-in box and service ---------------------------------------------

class Bench(object):
    def __init__(self, build, quick):
        self.build = build
        self.quick = quick
        self.folder = os.path.join(build, "bench")
        if not os.path.isdir(self.folder):
            os.makedirs(self.folder)
        self.root = tempfile.mkdtemp(prefix="root-", dir=self.folder)
        import layout_box
        layout_box.layout_project(SOURCE, self.root)
        os.symlink(os.path.join(os.environ["JOS_BOX_ROOT"], PLUGIN_DIR, "jos.so"),
                   os.path.join(self.root, PLUGIN_DIR, "jos.so"))
        with open(os.path.join(self.root, PLUGIN_DIR, "cfg.cfg"), "w") as f:
            f.write("tmdb_api=%s\n" % KEY)
        self.env = dict(os.environ, VIDREL_ROOT=self.root, PYTHONPATH=os.path.join(self.root, PYTHON_DIR),
                        PYTHONHASHSEED="0")

    def close(self):
        shutil.rmtree(self.root, True)

    def python(self, args, **kwargs):
        return subprocess.Popen([sys.executable] + args, env=self.env, cwd=os.path.join(self.root, PYTHON_DIR),
                                **kwargs)

    def service(self, reply_file=None):
        args = [os.path.join(SOURCE, "standin", "tmdb", "service.py"), "--key", KEY]
        if reply_file:
            args += ["--reply", reply_file]
        process = self.python(args, stdout=subprocess.PIPE)
        base = process.stdout.readline().decode("ascii").strip()
        return process, base

    def worker(self, *args):
        process = self.python([os.path.abspath(__file__), "--build", self.build, "--worker"] + list(args),
                              stdout=subprocess.PIPE)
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
                "overhead_ms": (module - floor) * 1e3, "ratio": module / floor}

    # -- retrieval -------------------------------------------------------
    def retrieval(self):
        figures = []
        for n in SIZES:
            reply_file = os.path.join(self.folder, "reply-%d.json" % n)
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

    # -- lifecycle -------------------------------------------------------
    def lifecycle(self):
        service, base = self.service()
        try:
            return self.worker("lifecycle", str(1000 if self.quick else 10000), base)
        finally:
            service.terminate()
            service.wait()

    # -- callgrind -------------------------------------------------------
    def callgrind(self):
        if not find_program("valgrind"):
            return {"skipped": "valgrind is not installed"}
        counts = {}
        runs = []
        for n in (0, 1000, 10000):
            for mode in ("none", "module", "python"):
                out = os.path.join(self.folder, "callgrind.%d.%s.out" % (n, mode))
                runs.append((n, mode, out, subprocess.Popen(
                    ["valgrind", "--tool=callgrind", "--toggle-collect=" + MAP_FUNCTION,
                     "--callgrind-out-file=" + out, sys.executable,
                     os.path.abspath(__file__), "--build", self.build, "--worker", "instructions", str(n), mode],
                    env=self.env, cwd=os.path.join(self.root, PYTHON_DIR), stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE)))
        for n, mode, out, process in runs:
            _, err = process.communicate()
            if process.returncode != 0:
                raise SystemExit("callgrind run failed: %s" % err.decode("utf-8", "replace")[-2000:])
            counts[n, mode] = callgrind_total(out)
        # What the listing and texts execute, over what the same process does
        # without them; the run over no entries is their fixed cost (the
        # request stubbed, the title and the count label).
        net = dict(((n, mode), counts[n, mode] - counts[n, "none"]) for n, mode in counts if mode != "none")
        figures = []
        for n in (1000, 10000):
            module = net[n, "module"] - net[0, "module"]
            python = net[n, "python"] - net[0, "python"]
            figures.append({"entries": n, "module_instructions": net[n, "module"],
                            "python_instructions": net[n, "python"],
                            "module_fixed": net[0, "module"], "python_fixed": net[0, "python"],
                            "module_per_entry": module / float(n), "python_per_entry": python / float(n),
                            "ratio": python / float(module)})
        return figures


# The C function of the interpreter's map that calls its function: what
# callgrind counts (the listing alone, without the start and the exit).
MAP_FUNCTION = "map_next" if sys.version_info[0] >= 3 else "builtin_map"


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


def open_box():
    import enigma
    from StartEnigma import Session
    from Plugins.Extensions.Vidrel import jos
    return enigma, Session, jos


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


def worker_lifecycle(count, base, warm_up=1000):
    enigma, Session, jos = open_box()
    jos.TMDB_URL_BASE = base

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

    saved, sys.stdout = sys.stdout, Quiet()
    try:
        # First-time allocations (the interpreter's caches and pools, the
        # socket and HTTP modules) level off within the first thousand.
        for _ in range(warm_up):
            cycle()
        gc.collect()
        before = rss_kb()
        started = time.time()
        for _ in range(count):
            cycle()
        elapsed = time.time() - started
        gc.collect()
        after = rss_kb()
    finally:
        sys.stdout = saved
    return {"screens": count, "warm_up": warm_up, "rss_before_kb": before, "rss_after_kb": after, "growth_kb": after - before,
            "growth_bytes_per_screen": (after - before) * 1024.0 / count, "ms_per_screen": elapsed / count * 1e3}


def worker_instructions(n, mode):
    enigma, Session, jos = open_box()
    session = Session()
    data = json.loads(reply_body(n))
    stub = Stub(data)
    in_python = python_listing(jos)
    screen = jos.VidrelJos(session, 550, "Ref")
    jos.urlopen2, jos.json = stub, stub
    gc.collect()
    # Run through map, so that callgrind can count the run alone
    # (--toggle-collect on map's C function).
    if mode == "module":
        list(map(lambda s: s.ParsirajPodatke(), [screen]))
    elif mode == "python":
        list(map(lambda s: in_python(s, stub, stub), [screen]))
    return {"mode": mode, "lines": len(screen.mList)}


def run_worker(args):
    kind = args.worker[0]
    if kind == "retrieval":
        result = worker_retrieval(int(args.worker[1]), args.worker[2], args.quick)
    elif kind == "lifecycle":
        result = worker_lifecycle(int(args.worker[1]), args.worker[2])
    elif kind == "instructions":
        result = worker_instructions(int(args.worker[1]), args.worker[2])
    else:
        raise SystemExit("unknown worker " + kind)
    sys.stdout.write(json.dumps(result) + "\n")


# -- the table ----------------------------------------------------------------

def table(figures):
    out = []
    load = figures["load"]
    out.append("Python %s, %s" % (figures["python"], figures["machine"]))
    out.append("")
    out.append("Load (median of %d fresh interpreters each)" % load["runs"])
    out.append("  the twenty imports alone   %8.2f ms" % load["floor_ms"])
    out.append("  import jos                 %8.2f ms" % load["module_ms"])
    out.append("  overhead                   %8.2f ms   ratio %.3f" % (load["overhead_ms"], load["ratio"]))
    out.append("")
    out.append("Retrieval (medians, interleaved; floor = request + read + JSON parse)")
    out.append("  %8s %9s %9s %9s %9s %9s %9s %8s %8s %8s" % (
        "entries", "floor ms", "module ms", "overhead", "listing", "fixed ms", "ns/entry", "py ns/e",
        "py/mod", "peak MB"))
    for r in figures["retrieval"]:
        out.append("  %8d %9.3f %9.3f %8.1f%% %8.1f%% %9.3f %9.0f %8.0f %8.2f %8.1f" % (
            r["entries"], r["floor_s"] * 1e3, r["module_s"] * 1e3, r["overhead_share"] * 100,
            r["listing_share"] * 100, r["module_fixed_s"] * 1e3, r["module_ns_per_entry"],
            r["python_ns_per_entry"], r["python_ratio"], r["peak_kb"] / 1024.0))
    out.append("  overhead: the module's whole run less the floor, over the floor; listing: the module's")
    out.append("  listing and texts timed alone (request and parse stubbed), over the floor; fixed: the same")
    out.append("  over no entries (the host's translations, title, label); ns/entry: (listing - fixed) / entries;")
    out.append("  py/mod: the plain Python loop's listing time over the module's")
    per = dict((r["entries"], r["module_ns_per_entry"]) for r in figures["retrieval"])
    if 1000 in per and 100000 in per:
        out.append("  per-entry cost, 100,000 over 1,000 entries: %.2f" % (per[100000] / per[1000]))
    out.append("")
    life = figures["lifecycle"]
    out.append("Lifecycle (%d screens opened, run and closed, after %d to warm up)" % (life["screens"],
                                                                                      life["warm_up"]))
    out.append("  resident before %d kB, after %d kB: %+d kB (%.1f bytes per screen), %.2f ms per screen" % (
        life["rss_before_kb"], life["rss_after_kb"], life["growth_kb"], life["growth_bytes_per_screen"],
        life["ms_per_screen"]))
    out.append("")
    cg = figures["callgrind"]
    if isinstance(cg, dict):
        out.append("Callgrind: " + cg["skipped"])
    else:
        out.append("Callgrind (instructions of the listing and texts, fetch and parse excluded)")
        for r in cg:
            out.append("  %6d entries: module %d (%d fixed, %.0f per entry), Python loop %d (%d fixed, %.0f per "
                       "entry)" % (r["entries"], r["module_instructions"], r["module_fixed"], r["module_per_entry"],
                                   r["python_instructions"], r["python_fixed"], r["python_per_entry"]))
    out.append("")
    out.extend(goals(figures))
    return "\n".join(out)


def goals(figures):
    """The listing's goals beside what this run measured: per entry, fixed
    costs dropped (instructions: over the same run with no entries; time:
    over the same listing with no entries, interleaved)."""
    python3 = figures["python"].startswith("3.")
    out = ["Goals (the listing and texts per entry, fetch and parse excluded, fixed costs dropped)"]
    rows = []
    cg = figures["callgrind"]
    if not isinstance(cg, dict):
        for r in cg:
            rows.append(("instructions, %d entries (callgrind), loop / module" % r["entries"],
                         "%.0f / %.0f" % (r["python_per_entry"], r["module_per_entry"]), r["ratio"], 3.0))
    if python3:
        for r in figures["retrieval"]:
            if r["entries"] in (1000, 10000):
                rows.append(("wall time, %d entries, loop / module (ns)" % r["entries"],
                             "%.0f / %.0f" % (r["python_ns_per_entry"], r["module_ns_per_entry"]),
                             r["python_entry_ratio"], 2.0))
    for what, values, ratio, goal in rows:
        out.append("  %-52s %15s  %5.2fx  goal >= %.0fx  %s" % (what, values, ratio, goal,
                                                              "met" if ratio >= goal else "NOT MET"))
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


def main(argv):
    parser = argparse.ArgumentParser(prog="make bench ARGS=...", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"), help="the build folder (default: build)")
    parser.add_argument("--quick", action="store_true", help="fewer runs and screens, for a first look")
    parser.add_argument("--worker", nargs="+", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.worker:
        return run_worker(args)
    if "JOS_BOX_ROOT" not in os.environ:
        raise SystemExit("run it through the build's wrapper: make bench")
    bench = Bench(os.path.abspath(args.build), args.quick)
    try:
        figures = {"python": "%d.%d.%d" % sys.version_info[:3], "machine": machine(), "quick": args.quick}
        for part in ("load", "retrieval", "lifecycle", "callgrind"):
            sys.stderr.write("bench: %s...\n" % part)
            figures[part] = getattr(bench, part)()
    finally:
        bench.close()
    path = os.path.join(bench.folder, "bench-py%d.%d.json" % sys.version_info[:2])
    with open(path, "w") as f:
        json.dump(figures, f, indent=2, sort_keys=True)
    sys.stdout.write(table(figures) + "\n\nfigures written to %s\n" % path)


if __name__ == "__main__":
    main(sys.argv[1:])
