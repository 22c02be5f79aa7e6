"""The details of the highlighted line (jos.TMDB_DETAILS = True): what a move
and a poster cost the host's main loop, and what many of them leave behind.

    build/python2 bench/details.py [--build BUILD] [--quick]   (make bench runs it)

Each part runs in a fresh interpreter of the build, in a box of its own
under BUILD/bench, against the stand-in service in a process of its own
(a 200-entry reply; a picture for every poster path):

  move       a move of the highlight on a laid-out screen: the main loop's
             time for it (the list's selection-changed call, the description
             set, the rest timer restarted), the module against the plain
             Python peer doing the same in the list's onSelectionChanged
             (PLAIN_DETAILS), interleaved; goal: at most the peer's, < 1 ms
  poster     the main loop's longest stall while one poster is fetched, from
             the rest timer's firing to the picture shown, the module's wait
             against the plain Python peer's (a thread, one byte to a pipe,
             an eSocketNotifier on it, the file written and renamed);
             goal: <= 5 ms and no longer than the peer's
  moves      resident growth over 10,000 moves on one screen after 1,000 to
             warm up; goal: < 64 kB
  screens    1,000 screens, each opened, moved to a line whose poster is not
             in the folder, shown it and closed with EXIT: resident growth
             in each quarter (the request workers' allocator arenas make
             steps of hundreds of kB either way, at no fixed place), the live
             objects the collector knows (a leak of the module's shows there
             whatever the arenas do), and the most files the poster folder
             held;
             goals: < 64 kB per 10,000 screens (the figure is scaled from the
             1,000, after 1,000 to warm up), the folder never past 64 files
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tools"))
PYTHON_DIR = "usr/lib/enigma2/python"
PLUGIN_DIR = PYTHON_DIR + "/Plugins/Extensions/Vidrel"
KEY = "benchKey0123456789abcdef01234567"
ENTRIES = 200
PAGE = os.sysconf("SC_PAGE_SIZE")

# The plain Python peer: the details a plugin would write itself, the same
# rules, set from the list's onSelectionChanged, with the same rest timer.
PLAIN_DETAILS = u'''
import math

SPACE = u"\\t\\n\\x0b\\x0c\\r\\x1c\\x1d\\x1e\\x1f \\x85\\xa0"

def text_of(value):
    if isinstance(value, bytes) and not isinstance(value, str):
        return None
    try:
        return value if isinstance(value, type(u"")) else (value.decode("utf-8", "replace") if isinstance(value, str) else None)
    except Exception:
        return None

def overview_of(text):
    out = []
    space = False
    for ch in text:
        if ch.isspace():
            space = True
            continue
        if ord(ch) < 32 or 127 <= ord(ch) < 160:
            continue
        if space:
            out.append(u" ")
            space = False
        out.append(ch)
    if space:
        out.append(u" ")
    clean = u"".join(out)
    if len(clean) <= 320:
        return clean
    cut = clean.rfind(u" ", 0, 321)
    return clean[:cut if cut >= 0 else 320] + u"\\u2026"

def details(entry, movie):
    if not isinstance(entry, dict):
        return u""
    year = u""
    date = text_of(entry.get("release_date" if movie else "first_air_date"))
    if date and len(date) >= 4 and all(u"0" <= c <= u"9" for c in date[:4]):
        year = date[:4]
    rating = u""
    average, votes = entry.get("vote_average"), entry.get("vote_count")
    numbers = (int, float)
    if (isinstance(average, numbers) and not isinstance(average, bool) and isinstance(votes, int)
            and not isinstance(votes, bool) and votes > 0 and not math.isnan(average) and 0 <= average <= 10):
        rating = u"%.1f/10" % average
    head = year + (u" \\u00b7 " if year and rating else u"") + rating
    overview = text_of(entry.get("overview"))
    overview = overview_of(overview) if overview else u""
    if head and overview:
        return head + u"\\n" + overview
    return head or overview

def attach(screen, results, movie, eTimer, native):
    widget, label = screen["mList"], screen["description"]
    timer = eTimer()
    def changed():
        try:
            i = widget.getSelectionIndex()
            text = details(results[i], movie) if 0 <= i < len(results) else u""
            label.setText(native(text))
        except Exception:
            try:
                label.setText("")
            except Exception:
                pass
        timer.start(300, True)
    widget.onSelectionChanged.append(changed)
    return timer
'''

# The plain Python peer of the poster's fetch: a thread does the request
# and reads the body, one byte to a pipe wakes the host's loop through an
# eSocketNotifier, and the loop's callback keeps the body (a temporary file
# renamed into the folder) and shows it.
PLAIN_POSTER = u'''
import os, threading

def fetch(url, path, urlopen2, timeout, eSocketNotifier, show):
    box = {}
    readable, writable = os.pipe()
    waiting = {}

    def work():
        try:
            reply = urlopen2(url, timeout=timeout)
            try:
                box["body"] = reply.read(1024 * 1024 + 1)
            finally:
                reply.close()
        except Exception as error:
            box["error"] = error
        os.write(writable, b"x")

    def ready(events):
        notifier = waiting.pop("notifier")
        notifier.stop()
        os.read(readable, 1)
        os.close(readable)
        os.close(writable)
        body = box.get("body")
        if body is not None and len(body) <= 1024 * 1024 and body[:3] == b"\\xff\\xd8\\xff":
            part = path + ".part"
            fd = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
            try:
                os.write(fd, body)
            finally:
                os.close(fd)
            os.rename(part, path)
            show(path)

    notifier = eSocketNotifier(readable, 1)
    notifier.callback.append(ready)
    waiting["notifier"] = notifier
    thread = threading.Thread(target=work)
    thread.daemon = True
    thread.start()
'''


def rss_kb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE // 1024


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else None


def results(count=ENTRIES, start=0):
    return [{"title": "Title %d" % i, "release_date": "%04d-01-01" % (1950 + i % 70),
             "vote_average": (i % 100) / 10.0, "vote_count": 100 + i,
             "overview": ("The story of title %d, told at some length. " % i) * (1 + i % 9),
             "poster_path": "/bench%d.jpg" % i} for i in range(start, start + count)]


class Worker(object):
    """One interpreter's box: the module loaded, a session, the service's base."""

    def __init__(self, base):
        import enigma
        from StartEnigma import Session
        from Plugins.Extensions.Vidrel import jos
        self.enigma, self.jos = enigma, jos
        # The stand-in's timers keep every start they were given, for tests:
        # not here, where a timer is started thousands of times.
        real_start = enigma.eTimer.start

        def start(timer, msec, singleShot=False):
            real_start(timer, msec, singleShot)
            del timer.starts[:]
        enigma.eTimer.start = start
        self.session = Session()
        jos.TMDB_URL_BASE = base
        jos.TMDB_IMAGE_BASE = base[:-len("/3/")] + "/t/p/w185"
        jos.TMDB_DETAILS = True
        self.folder = jos.TMDB_POSTER_DIR

    def open(self, details=True):
        self.jos.TMDB_DETAILS = details
        screen = self.session.open(self.jos.VidrelJos, 550, "Ref")
        self.enigma.mainloop.run_until(lambda: len(screen.mList) == ENTRIES, 30)
        self.enigma.mainloop.advance(20)
        return screen

    def shown(self, screen):
        picture = screen["mCover"].instance.pixmap
        return picture.path if picture is not None else None

    def close(self, screen):
        screen.close()
        self.enigma.mainloop.advance(10)


def native(text):
    return text if sys.version_info[0] >= 3 else text.encode("utf-8")


def part_move(worker, quick):
    rounds, per = (20, 50) if quick else (60, 100)
    module = worker.open(True)
    peer = worker.open(False)
    namespace = {}
    exec(PLAIN_DETAILS, namespace)
    keep = namespace["attach"](peer, worker.jos.json.loads(json.dumps({"results": results()}))["results"], True,
                               worker.enigma.eTimer, native)
    times = {"module": [], "plain": []}
    for r in range(rounds):
        for name, screen in (("module", module), ("plain", peer)) if r % 2 else (("plain", peer), ("module", module)):
            widget = screen["mList"]
            for _ in range(per):
                started = time.perf_counter() if hasattr(time, "perf_counter") else time.time()
                widget.down()
                elapsed = (time.perf_counter() if hasattr(time, "perf_counter") else time.time()) - started
                times[name].append(elapsed * 1e6)
    assert module["description"].getText(), "the module's description stayed empty"
    assert peer["description"].getText(), "the peer's description stayed empty"
    del keep
    return {"module_us": median(times["module"]), "plain_us": median(times["plain"]),
            "module_p90_us": sorted(times["module"])[len(times["module"]) * 9 // 10],
            "plain_p90_us": sorted(times["plain"])[len(times["plain"]) * 9 // 10], "moves": len(times["module"])}


def part_poster(worker, quick):
    rounds = 10 if quick else 40
    loop = worker.enigma.mainloop
    module = worker.open(True)
    peer = worker.open(False)
    namespace = {}
    exec(PLAIN_POSTER, namespace)
    peer_folder = tempfile.mkdtemp(prefix="plain-posters-", dir=os.path.dirname(worker.folder))
    stalls = {"module": [], "plain": []}
    for r in range(rounds):
        # The module: a line whose poster is not in the folder, its rest, its fetch.
        index = 1 + (r * 37) % (ENTRIES - 1)
        shutil.rmtree(worker.folder, True)
        module["mList"].moveToIndex(index)
        loop.reset_stalls()
        target = os.path.join(worker.folder, "bench%d.jpg" % index)
        loop.run_until(lambda: worker.shown(module) == target, 30)
        stalls["module"].append(loop.longest_stall())
        # The peer: the same picture, fetched from a timer's call as the rest's end.
        shown = []

        def show(path):
            pane = peer["mCover"]
            from Tools.LoadPixmap import LoadPixmap
            pane.instance.setPixmap(LoadPixmap(cached=False, path=path))
            shown.append(path)

        def fire(index=index):
            namespace["fetch"](worker.jos.TMDB_IMAGE_BASE + "/bench%d.jpg" % index,
                               os.path.join(peer_folder, "bench%d.jpg" % index), worker.jos.urlopen2, 20,
                               worker.enigma.eSocketNotifier, show)
        for name in os.listdir(peer_folder):
            os.unlink(os.path.join(peer_folder, name))
        timer = worker.enigma.eTimer()
        timer.callback.append(fire)
        timer.start(300, True)
        loop.reset_stalls()
        loop.run_until(lambda: shown, 30)
        stalls["plain"].append(loop.longest_stall())
    shutil.rmtree(peer_folder, True)
    return {"module_ms": median(stalls["module"]), "plain_ms": median(stalls["plain"]),
            "module_max_ms": max(stalls["module"]), "plain_max_ms": max(stalls["plain"]), "fetches": rounds}


def part_moves(worker, quick):
    count = 2000 if quick else 10000
    screen = worker.open(True)
    widget = screen["mList"]
    loop = worker.enigma.mainloop

    def moves(n):
        for i in range(n):
            widget.down()
            if i % 50 == 49:
                loop.advance(400)  # the rest timer fires now and then, as between a viewer's keys
    moves(1000)
    import gc
    gc.collect()
    before = rss_kb()
    moves(count)
    gc.collect()
    after = rss_kb()
    return {"moves": count, "growth_kb": after - before}


def part_screens(worker, quick):
    # The allocators settle over the first several hundred screens (resident
    # memory rises by some 1 MB here, then stays flat), as bench.py's
    # screens do: the window comes after them.
    count, warm = (300, 600) if quick else (1000, 1000)
    loop = worker.enigma.mainloop
    from StartEnigma import Session
    most = [0]

    def cycle(n):
        loop.__init__()
        worker.session = Session()
        screen = worker.open(True)
        index = 1 + (n * 37) % (ENTRIES - 1)
        screen["mList"].moveToIndex(index)
        target = os.path.join(worker.folder, "bench%d.jpg" % index)
        loop.run_until(lambda: worker.shown(screen) == target, 30)
        most[0] = max(most[0], len(os.listdir(worker.folder)))
        worker.session.keyPress("cancel")
        loop.run_until_idle()
        if worker.session.current_dialog is not None:
            raise SystemExit("cancel did not close the screen")

    import gc
    for n in range(warm):
        cycle(n)
    windows, objects = [], []
    gc.collect()
    first_objects = len(gc.get_objects())
    at = warm
    for _ in range(4):
        gc.collect()
        before = rss_kb()
        for n in range(at, at + count // 4):
            cycle(n)
        at += count // 4
        gc.collect()
        windows.append(rss_kb() - before)
    objects = len(gc.get_objects()) - first_objects
    return {"screens": count, "warm_up": warm, "windows_kb": windows, "growth_kb": sum(windows),
            "growth_kb_per_10000": sum(windows) * 10000.0 / count, "objects_growth": objects,
            "folder_most": most[0]}


PARTS = ("move", "poster", "moves", "screens")


def run_worker(part, base, quick):
    worker = Worker(base)
    figures = globals()["part_" + part](worker, quick)
    sys.stdout.write(json.dumps(figures) + "\n")


def table(figures):
    move, poster, moves, screens = (figures[p] for p in PARTS)
    rows = [
        ("a move, the main loop's time (median / p90)",
         "%.1f / %.1f us" % (move["module_us"], move["module_p90_us"]),
         "%.1f / %.1f us" % (move["plain_us"], move["plain_p90_us"]), "at most the peer's, < 1 ms"),
        ("a poster's fetch, the longest stall (median / worst)",
         "%.2f / %.2f ms" % (poster["module_ms"], poster["module_max_ms"]),
         "%.2f / %.2f ms" % (poster["plain_ms"], poster["plain_max_ms"]), "<= 5 ms, at most the peer's"),
        ("resident growth, %d moves on one screen" % moves["moves"], "%+d kB" % moves["growth_kb"], "", "< 64 kB"),
        ("resident growth, %d screens with posters, by quarter" % screens["screens"],
         " ".join("%+d" % w for w in screens["windows_kb"]) + " kB", "", ""),
        ("  all four, per 10,000 screens", "%+.0f kB" % screens["growth_kb_per_10000"], "",
         "< 64 kB per 10,000"),
        ("  live objects of the interpreter, after - before", "%+d" % screens["objects_growth"], "", "0"),
        ("the poster folder's most files", "%d" % screens["folder_most"], "", "<= 64"),
    ]
    widths = [max(len(r[i]) for r in rows + [("", "module", "plain Python", "goal")]) for i in range(4)]
    lines = ["details of the highlighted line (Python %s)" % figures["python"]]
    for row in [("", "module", "plain Python", "goal")] + rows:
        lines.append("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
    return "\n".join(lines)


def main(argv):
    parser = argparse.ArgumentParser(prog="bench/details.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"), help="the build folder (default: build)")
    parser.add_argument("--quick", action="store_true", help="fewer moves, fetches and screens, for a first look")
    parser.add_argument("--worker", nargs=2, help=argparse.SUPPRESS)
    args, _others = parser.parse_known_args(argv)  # make bench's ARGS for bench.py are not ours
    if args.worker:
        return run_worker(args.worker[0], args.worker[1], args.quick)
    if "JOS_BOX_ROOT" not in os.environ:
        raise SystemExit("run it through the build's wrapper: make bench")
    import layout_box
    folder = os.path.join(os.path.abspath(args.build), "bench")
    if not os.path.isdir(folder):
        os.makedirs(folder)
    root = tempfile.mkdtemp(prefix="details-", dir=folder)
    try:
        layout_box.layout_project(SOURCE, root)
        os.symlink(os.path.join(os.environ["JOS_BOX_ROOT"], PLUGIN_DIR, "jos.so"), os.path.join(root, PLUGIN_DIR, "jos.so"))
        with open(os.path.join(root, PLUGIN_DIR, "cfg.cfg"), "w") as f:
            f.write("tmdb_api=%s\n" % KEY)
        reply = os.path.join(root, "reply.json")
        with open(reply, "w") as f:
            json.dump({"page": 1, "results": results(), "total_pages": 1, "total_results": ENTRIES}, f)
        env = dict(os.environ, VIDREL_ROOT=root, PYTHONPATH=os.path.join(root, PYTHON_DIR))
        service = subprocess.Popen([sys.executable, os.path.join(SOURCE, "standin", "tmdb", "service.py"), "--key", KEY,
                                    "--reply", reply, "--any-poster"], stdout=subprocess.PIPE, env=env)
        try:
            base = service.stdout.readline().decode("ascii").strip()
            figures = {"python": "%d.%d.%d" % sys.version_info[:3], "quick": args.quick}
            for part in PARTS:
                sys.stderr.write("bench details: %s...\n" % part)
                shutil.rmtree(os.path.join(root, "tmp", "jos-posters"), True)
                process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--build", args.build]
                                           + (["--quick"] if args.quick else []) + ["--worker", part, base],
                                           stdout=subprocess.PIPE, env=env, cwd=os.path.join(root, PYTHON_DIR))
                out, _ = process.communicate()
                if process.returncode != 0:
                    raise SystemExit("bench details: the %s part failed (%d)" % (part, process.returncode))
                figures[part] = json.loads(out.decode("utf-8").strip().splitlines()[-1])
        finally:
            service.terminate()
            service.wait()
            service.stdout.close()
    finally:
        shutil.rmtree(root, True)
    path = os.path.join(folder, "details-py%d.%d.json" % sys.version_info[:2])
    with open(path, "w") as f:
        json.dump(figures, f, indent=2, sort_keys=True)
    sys.stdout.write(table(figures) + "\n\nfigures written to %s\n" % path)


if __name__ == "__main__":
    main(sys.argv[1:])
