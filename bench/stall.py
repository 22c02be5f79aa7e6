"""The main loop's longest stall during one retrieval, the setting
jos.TMDB_BACKGROUND off and on, on Python 2.7 and the Python 3 the bench
runs on (the build's first Python 3 when it runs on 2.7).

    build/python2 bench/stall.py [--build BUILD] [--quick]   (make bench runs it)

One retrieval: a screen opened in the stand-in host, its retrieval timer
firing, a 20-entry page from the stand-in service (its own process) that
answers after a round trip (300 ms), up to the list set. The stall is the
longest time one pass of the loop, or one host callback, kept the loop from
polling (keys, drawing, other timers) in that stretch; the other figure is
the time from the timer's firing to the list set; each a median over the
rounds, with the middle half of the rounds as its spread. Four ways,
interleaved, and the module's two again with a Screen made by a metaclass:

  module, setting off   the module's retrieval, the wait on the loop's thread
  module, setting on    jos.TMDB_BACKGROUND = True: the wait taken from the
                        host's loop (a socket notifier on the worker's pipe);
                        a build whose module does not read the setting still
                        waits on the loop's thread, and the figures say so
  plain, blocking       the same retrieval written soundly in plain Python,
                        the wait in select on a pipe (bench.py's peer)
  plain, background     the same in plain Python from the host's loop: a
                        thread doing the request and reading the body, one
                        byte to a pipe, an eSocketNotifier on its read end,
                        an eTimer for the bound, a callable in the screen's
                        onClose; the outcome listed as the blocking peer does
"""
import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import common  # noqa: E402

ENTRIES = 20
LATENCY_MS = 300



def interpreters():
    """Python 2.7 and the Python 3 the bench runs on (make bench PY=3, or a
    build/python3.X), else the build's first Python 3: (label, wrapper)."""
    if sys.version_info[0] >= 3:
        version = "%d.%d" % sys.version_info[:2]
        return (("2.7", "python2"), (version, "python" + version))
    return (("2.7", "python2"), ("3", "python3"))
MODES = (("module_off", "module, setting off"), ("module_on", "module, setting on"),
         ("plain_blocking", "plain Python, blocking"), ("plain_background", "plain Python, background"))

# The plain Python background retrieval. Everything the waiting side does
# runs from the host's main loop: the outcome in the notifier's callback, the
# bound in a timer's, a close during the wait in the screen's onClose. The
# pipe's read end is closed only after its notifier is stopped, so no stale
# notifier is ever left on a descriptor number that is soon reused.
PLAIN_BACKGROUND = '''
import os, socket, sys, threading
from enigma import eSocketNotifier, eTimer

def let_go(box):
    box["cancelled"] = True
    response = box.get("response")
    if response is not None:
        try:
            response.fp.raw._sock.shutdown(socket.SHUT_RDWR)
        except Exception:
            try:
                response.fp._sock.shutdown(socket.SHUT_RDWR)  # Python 2
            except Exception:
                pass

def start(self, urlopen2, json, bcolors, _, TMDB_URL_BASE, apiTMDB, TMDB_TIMEOUT):
    url = TMDB_URL_BASE + self.WHAT + "/" + str(self.tmbdID) + "/similar?api_key=" + apiTMDB
    box = {}
    readable, writable = os.pipe()
    waiting = {}

    def work():
        try:
            response = urlopen2(url, timeout=TMDB_TIMEOUT)
            box["response"] = response
            try:
                if "cancelled" not in box:
                    box["body"] = response.read()
            finally:
                response.close()
        except Exception as error:
            box["error"] = error
        try:
            os.write(writable, b"x")
        except OSError:
            pass  # the waiting side has gone: nobody reads the outcome
        finally:
            os.close(writable)

    def finish():
        notifier = waiting.pop("notifier", None)
        if notifier is None:
            return False
        notifier.stop()
        waiting.pop("timer").stop()
        os.close(readable)
        if on_close in self.onClose:
            self.onClose.remove(on_close)
        return True

    def on_ready(events):
        if not finish():
            return
        if "error" in box:
            sys.stdout.write("plain.retrieval: %s: %s\\n" % (type(box["error"]).__name__, box["error"]))
            return
        listing(self, json, bcolors, _, box["body"])

    def on_bound():
        if finish():
            let_go(box)
            sys.stdout.write("plain.retrieval: timeout: no complete reply within %s s\\n" % TMDB_TIMEOUT)

    def on_close():
        if finish():
            let_go(box)

    notifier = eSocketNotifier(readable, 1)
    notifier.callback.append(on_ready)
    timer = eTimer()
    timer.callback.append(on_bound)
    waiting.update(notifier=notifier, timer=timer)
    self.onClose.append(on_close)
    worker = threading.Thread(target=work)
    worker.daemon = True
    worker.start()
    timer.start(int(TMDB_TIMEOUT * 1000), True)

def listing(self, json, bcolors, _, body):
    self.data = json.loads(body)
''' + common.PYTHON_LISTING.split("self.data = json.loads(response.read())", 1)[1]


def plain_background(jos):
    namespace = {}
    exec(PLAIN_BACKGROUND, namespace)
    start = namespace["start"]

    def run(screen):
        start(screen, jos.urlopen2, jos.json, jos.bcolors, jos._, jos.TMDB_URL_BASE, jos.apiTMDB, jos.TMDB_TIMEOUT)
    return run


# -- one interpreter's retrievals (in the bench's box) ------------------------

def one_retrieval(enigma, Session, jos, mode, retrievals):
    """Opens a screen, lets its retrieval run in the way `mode` names, and
    returns (longest stall ms, timer to list ms, the screen's lines, whether
    a socket notifier was started)."""
    loop = enigma.mainloop
    loop.__init__()
    loop.max_wall = 60
    session = Session()
    jos.TMDB_BACKGROUND = mode == "module_on"
    screen = session.open(jos.VidrelJos, 550, "Ref")
    marks = {}
    if mode.startswith("plain"):
        # The same screen and timer; the timer's callback is the peer's.
        run = retrievals[mode]
        del screen.timer.callback[:]
        screen.timer.callback.append(lambda: run(screen))
    screen.timer.callback.insert(0, lambda: marks.setdefault("fired", time.time()))
    widget = screen["mList"]
    set_list = widget.setList

    def setList(lines):
        set_list(lines)
        if len(lines):
            marks.setdefault("listed", time.time())
    widget.setList = setList
    started = loop.notifiers_started
    loop.reset_stalls()
    loop.run_until(lambda: "listed" in marks, max_wall=30)
    stall = loop.longest_stall()
    used_notifier = loop.notifiers_started > started
    lines = list(screen.mList)
    screen.close()
    loop.run_until_idle()
    return stall, (marks["listed"] - marks["fired"]) * 1e3, lines, used_notifier


def worker(base, quick):
    enigma, Session, jos = common.open_box()
    jos.TMDB_URL_BASE = base
    plain = common.plain_retrieval(jos)
    retrievals = {"plain_blocking": plain, "plain_background": plain_background(jos)}

    class Quiet(object):
        def write(self, text):
            pass

        def flush(self):
            pass

    rounds = 4 if quick else 15
    figures = dict((mode, {"stalls": [], "to_list": [], "notifier": False}) for mode, _ in MODES)
    expected = None
    saved, sys.stdout = sys.stdout, Quiet()
    try:
        order = [mode for mode, _ in MODES]
        for i in range(rounds + 1):
            shift = i % len(order)
            for mode in order[shift:] + order[:shift]:
                stall, to_list, lines, used = one_retrieval(enigma, Session, jos, mode, retrievals)
                if expected is None:
                    expected = lines
                if lines != expected or len(lines) != ENTRIES:
                    raise SystemExit("%s listed %r, not %r" % (mode, lines, expected))
                if i == 0:
                    continue  # a first round to warm up: the first request of a process
                figures[mode]["stalls"].append(stall)
                figures[mode]["to_list"].append(to_list)
                figures[mode]["notifier"] = figures[mode]["notifier"] or used
    finally:
        sys.stdout = saved
        jos.TMDB_BACKGROUND = False
    result = {"python": "%d.%d.%d" % sys.version_info[:3], "rounds": rounds, "entries": ENTRIES}
    for mode, _ in MODES:
        f = figures[mode]
        result[mode] = {"stall_ms": common.median(f["stalls"]), "worst_stall_ms": max(f["stalls"]),
                        "stall_spread_ms": common.spread(f["stalls"]),
                        "to_list_ms": common.median(f["to_list"]), "to_list_spread_ms": common.spread(f["to_list"]),
                        "notifier": f["notifier"]}
    # The background path's cost over the blocking one: the median of each
    # round's own difference.
    result["on_minus_off_ms"] = common.median([a - b for a, b in zip(figures["module_on"]["to_list"],
                                                                     figures["module_off"]["to_list"])])
    return result


def run_here(build, quick, latency_ms):
    """In the bench's box of this interpreter: the service, then the worker."""
    b = common.Box(build)
    reply_file = os.path.join(b.root, "reply-stall.json")
    try:
        with open(reply_file, "wb") as f:
            f.write(common.reply_body(ENTRIES))
        service, base = b.service(reply_file, latency_ms)
        try:
            # Its standard error holds the host's log: a notifier on a pipe
            # whose writer has closed reports an unrequested POLLHUP on every
            # retrieval. Shown only when the worker fails.
            found = {}
            # The real host's Screen (a plain class), then one made by a metaclass.
            for form, extra in (("plain", {}), ("metaclass", {"VIDREL_STANDIN_SCREEN": "metaclass"})):
                env = dict(b.env, **extra)
                process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--worker", base]
                                           + (["--quick"] if quick else []), env=env,
                                           cwd=os.path.join(b.root, common.PYTHON_DIR),
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                out, err = process.communicate()
                if process.returncode != 0:
                    sys.stderr.write(err.decode("utf-8", "replace")[-4000:])
                    raise SystemExit("stall worker failed (%d)" % process.returncode)
                found[form] = json.loads(out.decode("utf-8").strip().splitlines()[-1])
            result = found["plain"]
            result["metaclass"] = dict((mode, found["metaclass"][mode]) for mode in ("module_off", "module_on"))
            result["metaclass"]["on_minus_off_ms"] = found["metaclass"]["on_minus_off_ms"]
            return result
        finally:
            service.terminate()
            service.wait()
    finally:
        b.close()


def measure(build, quick, latency_ms=LATENCY_MS):
    """Each interpreter of interpreters() this build has: its figures, or why not."""
    results = {}
    order = interpreters()
    for version, wrapper in order:
        path = os.path.join(build, wrapper)
        if not os.path.exists(path):
            results[version] = {"skipped": "this build has no %s" % wrapper}
            continue
        process = subprocess.Popen([path, os.path.abspath(__file__), "--build", build, "--latency", str(latency_ms)]
                                   + (["--quick"] if quick else []) + ["--json"], stdout=subprocess.PIPE)
        out, _ = process.communicate()
        if process.returncode != 0:
            raise SystemExit("stall measure on %s failed (%d)" % (wrapper, process.returncode))
        results[version] = json.loads(out.decode("utf-8").strip().splitlines()[-1])
    return {"latency_ms": float(latency_ms), "interpreters": results, "order": [v for v, _w in order]}


def table(figures):
    out = ["Longest main-loop stall in one retrieval (%d entries, the service answering after %.0f ms;"
           % (ENTRIES, figures["latency_ms"]),
           "  from the retrieval timer's firing to the list set; medians, interleaved)"]
    out.append("  %-8s %-26s %10s %17s %10s %22s  %s" % ("Python", "", "stall ms", "middle half", "worst ms",
                                                            "timer to list ms", "notifier"))
    for version in figures["order"]:
        r = figures["interpreters"][version]
        if "skipped" in r:
            out.append("  %-8s %s" % (version, r["skipped"]))
            continue
        rows = [(what, r[mode]) for mode, what in MODES]
        rows += [(what.replace("module,", "metaclass,"), r["metaclass"][mode]) for mode, what in MODES[:2]]
        for what, m in rows:
            out.append("  %-8s %-26s %10.3f %17s %10.3f %22s  %s" % (
                r["python"], what, m["stall_ms"], span(m.get("stall_spread_ms")), m["worst_stall_ms"],
                "%.3f (%s)" % (m["to_list_ms"], span(m.get("to_list_spread_ms"))),
                "yes" if m["notifier"] else "no"))
        if not r["module_on"]["notifier"]:
            out.append("  %-8s the module started no socket notifier with the setting on: this build waits on"
                       % "")
            out.append("  %-8s the loop's thread whatever the setting (its figures above are of that)" % "")
    return out


def span(pair):
    """A spread as printed: "low to high"."""
    return "%.3f to %.3f" % tuple(pair) if pair else "-"


def goals(figures):
    out = []

    def row(what, values, ok, goal):
        out.append("  %-66s %17s  %7s  %-14s %s" % (what, values, "", goal, "met" if ok else "NOT MET"))
    for version in figures["order"]:
        r = figures["interpreters"].get(version, {})
        if "skipped" in r or not r:
            continue
        version = r["python"]
        on, plain = r["module_on"]["stall_ms"], r["plain_background"]["stall_ms"]
        row("%s: longest stall, setting on (ms)" % version, "%.3f" % on, on <= 5.0, "goal <= 5 ms")
        row("%s: longest stall, setting on / plain background (ms)" % version, "%.3f / %.3f" % (on, plain),
            on <= plain, "goal <= plain")
        extra = r["on_minus_off_ms"]
        row("%s: timer to list, setting on less off (ms)" % version, "%+.3f" % extra, extra <= 1.0,
            "goal <= 1 ms")
        meta = r["metaclass"]
        row("%s, metaclass Screen: longest stall, setting on (ms)" % version, "%.3f" % meta["module_on"]["stall_ms"],
            meta["module_on"]["stall_ms"] <= 5.0, "goal <= 5 ms")
        row("%s, metaclass Screen: timer to list, on less off (ms)" % version, "%+.3f" % meta["on_minus_off_ms"],
            meta["on_minus_off_ms"] <= 1.0, "goal <= 1 ms")
    return out


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(common.SOURCE, "build"))
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--latency", type=float, default=LATENCY_MS, metavar="MS")
    parser.add_argument("--json", action="store_true", help=argparse.SUPPRESS)  # this interpreter only
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.worker:
        sys.stdout.write(json.dumps(worker(args.worker, args.quick)) + "\n")
    elif args.json:
        sys.stdout.write(json.dumps(run_here(os.path.abspath(args.build), args.quick, args.latency)) + "\n")
    else:
        figures = measure(os.path.abspath(args.build), args.quick, args.latency)
        sys.stdout.write("\n".join(table(figures) + ["", "Goals"] + goals(figures)) + "\n")


if __name__ == "__main__":
    main(sys.argv[1:])
