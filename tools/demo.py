"""Runs the real jos.so in the stand-in host: the similar-titles screen for a
reference title, against the stand-in service (or the real one).

In a terminal it is interactive: arrows and page keys move, Enter is OK,
i is INFO, Esc or q is cancel; closing the last screen ends it. Without a
terminal, or with --keys, it plays the keys and prints every frame.

With --background (jos.TMDB_BACKGROUND = True) the retrieval is waited for
from the host's main loop, and a slow stand-in service (--delay, 6 s by
default then) shows it: the waiting message hides while the list is still
empty, INFO opens the credits during the wait, EXIT during the wait leaves
the screen. "wait" among the keys lets a key's time pass without a key.

With --language (a tag such as de or pt-BR, or auto) the box's cfg.cfg gets
a language= line, and the titles come as the service sends them in that
language; auto asks for the stand-in host's menu language (--menu-language,
en_EN by default, as a box in English has it).

With --details (jos.TMDB_DETAILS = True) the description shows the
highlighted line's year, rating and overview, and the poster pane the
line's poster, fetched from the stand-in service's pictures (each title in
a colour of its own) into the box's poster folder; the walk goes down the
list and back, each frame drawn once the poster has come.

Everything it lays out goes under the build folder (BUILD/root-demo for
Python 2.7, BUILD/root-py3.X-demo for Python 3).
"""
import argparse
import errno
import os
import select
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "standin", "tmdb"))

import layout_box  # noqa: E402
import make_jpeg  # noqa: E402
import screenview  # noqa: E402

PYTHON_DIR = "usr/lib/enigma2/python"
PLUGIN_DIR = PYTHON_DIR + "/Plugins/Extensions/Vidrel"
DEFAULT_WALK = "down,ok,cancel,info,cancel"
# The kinds a screen is opened with (the screen maps series to tv).
KINDS = ("movie", "tv", "series")
# The background walk: a frame once the waiting message has hidden, INFO,
# then EXIT, each a key's pace apart, all before the slow service answers.
BACKGROUND_WALK = "wait,info,cancel"
# The details' walk: down the list and back up, a frame for each line.
DETAILS_WALK = "down,down,down,up"
BACKGROUND_DELAY_S = 6.0
WAIT = "wait"
POSTER_COLOUR = "d2691e"
BACKDROP_COLOUR = "1e3a5f"
# The time the host lets pass after each key, so that the timers of a key
# (20 and 50 ms) run and its message is still up when the frame is drawn.
SETTLE_MS = 100
# With the details, a frame waits for the poster too: the rest after a move
# (300 ms) and the picture's fetch.
DETAILS_SETTLE_MS = 700
# A viewer's pace: a played key comes this long after the one before, so a
# message dialog's own hide timer (1000 ms for the waiting message) has run
# by then, as it has on a box.
KEY_PACE_MS = 1500

TERMINAL_KEYS = {
    "\x1b[A": "up", "\x1bOA": "up", "\x1b[B": "down", "\x1bOB": "down",
    "\x1b[C": "right", "\x1bOC": "right", "\x1b[D": "left", "\x1bOD": "left",
    "\x1b[5~": "left", "\x1b[6~": "right",
    "\r": "ok", "\n": "ok", "i": "info", "I": "info", "\x1b": "cancel", "q": "cancel", "Q": "cancel",
}


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="make demo ARGS=...", description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"), help="the build folder (default: build)")
    parser.add_argument("--id", default="550", help="TMDB id of the reference title (default: 550)")
    parser.add_argument("--kind", default="movie", choices=KINDS, help="movie, tv or series (default: movie)")
    parser.add_argument("--title", default="The Night Shift Club", help="the reference title's name")
    parser.add_argument("--keys", help="comma-separated keys to play (up, down, left, right, pageup, pagedown, ok, "
                                       "info, cancel, the colour keys and more; a wrong name lists them all; wait "
                                       "lets a key's time pass); default without a terminal: " + DEFAULT_WALK)
    parser.add_argument("--snapshot", metavar="FILE.html",
                        help="write the last frame that had a screen open as a page of the desktop's size (with "
                             "the default keys: the credits over the list, the frame before the last cancel)")
    parser.add_argument("--font", metavar="FAMILY",
                        help="the font family the --snapshot page asks for (default: the browser's sans-serif)")
    parser.add_argument("--desktop", default="1280x720", metavar="WxH",
                        help="the box's desktop size, e.g. 1920x1080 (default: 1280x720)")
    parser.add_argument("--base", help="base address of a real service, e.g. https://api.themoviedb.org/3/")
    parser.add_argument("--key", default=os.environ.get("VIDREL_TMDB_KEY"),
                        help="the API key: for --base (or the environment variable VIDREL_TMDB_KEY); without --base "
                             "the stand-in service accepts it")
    parser.add_argument("--wrong-key", action="store_true",
                        help="the box's configuration holds a key the stand-in service refuses")
    parser.add_argument("--no-key", action="store_true", help="the box's configuration holds no key line")
    parser.add_argument("--silent", action="store_true",
                        help="the stand-in service takes the request and never answers (try it with --timeout)")
    parser.add_argument("--timeout", type=float, metavar="SECONDS",
                        help="TMDB_TIMEOUT for the demo (the module's default: 20)")
    parser.add_argument("--background", action="store_true",
                        help="set jos.TMDB_BACKGROUND = True: the wait for the reply runs from the host's main loop "
                             "(default keys then: %s, with --delay %g)" % (BACKGROUND_WALK, BACKGROUND_DELAY_S))
    parser.add_argument("--delay", type=float, metavar="SECONDS",
                        help="the stand-in service waits this long, in real time, before each answer "
                             "(default: none; %g with --background)" % BACKGROUND_DELAY_S)
    parser.add_argument("--language", metavar="TAG|auto",
                        help="a language= line in the box's cfg.cfg: a tag such as de or pt-BR, or auto for the "
                             "box's menu language (the stand-in service translates a few titles)")
    parser.add_argument("--menu-language", default="en_EN", metavar="CODE",
                        help="the stand-in host's menu language, as Components.Language gives it (default: en_EN)")
    parser.add_argument("--details", action="store_true",
                        help="the highlighted line's details and poster (jos.TMDB_DETAILS = True)")
    parser.add_argument("--columns", type=int, help="width of printed frames (default: terminal or 100)")
    parser.add_argument("--rows", type=int, help="height of printed frames (default: terminal or 30)")
    parser.add_argument("--check-files", action="store_true",
                        help="fail if the run creates, changes or removes any file of the demo root")
    args = parser.parse_args(argv)
    if args.base and not args.key:
        parser.error("--base needs --key (or VIDREL_TMDB_KEY)")
    if args.base and (args.wrong_key or args.silent or args.delay is not None):
        parser.error("--wrong-key, --silent and --delay are for the stand-in service, not --base")
    if args.delay is not None and args.delay < 0:
        parser.error("--delay takes seconds, 0 or more")
    if args.delay is None:
        args.delay = BACKGROUND_DELAY_S if args.background and not args.base else 0.0
    args.parser = parser
    try:
        args.desktop = tuple(int(v) for v in args.desktop.lower().split("x"))
        assert len(args.desktop) == 2 and min(args.desktop) > 0
    except (ValueError, AssertionError):
        parser.error("--desktop takes WIDTHxHEIGHT, e.g. 1920x1080")
    return args


def lay_out_root(build, key, key_line=True, language=None):
    """The demo's box: the stand-in tree, the built module, a configuration
    with the key (and the language line, when one is given), a version file
    and the reference title's pictures."""
    box = os.environ.get("JOS_BOX_ROOT", os.path.join(build, "root"))
    root = box + "-demo"
    module = os.path.join(box, PLUGIN_DIR, "jos.so")
    if not os.path.exists(module):
        raise SystemExit("demo: %s is missing; build first (make demo does)" % module)
    layout_box.layout_project(SOURCE, root)
    link = os.path.join(root, PLUGIN_DIR, "jos.so")
    if not os.path.lexists(link):
        os.symlink(module, link)
    config = "# written by the demo\n" + ("tmdb_api=%s\n" % key if key_line else "")
    if language is not None:
        config += "language=%s\n" % language
    files = {
        PLUGIN_DIR + "/cfg.cfg": config if isinstance(config, bytes) else config.encode("utf-8"),
        PLUGIN_DIR + "/version": b"1.0-demo\n",
        "tmp/vidrel/cover.jpg": make_jpeg.jpeg(300, 450, make_jpeg.parse_colour(POSTER_COLOUR)),
        "tmp/vidrel/backdrop_slika.jpg": make_jpeg.jpeg(1280, 720, make_jpeg.parse_colour(BACKDROP_COLOUR)),
    }
    for relative, content in files.items():
        path = os.path.join(root, relative)
        if os.path.lexists(path):
            os.unlink(path)  # a link into the sources: never write through it
        if not os.path.isdir(os.path.dirname(path)):
            os.makedirs(os.path.dirname(path))
        with open(path, "wb") as f:
            f.write(content)
    os.chmod(os.path.join(root, PLUGIN_DIR, "cfg.cfg"), 0o600)
    return root


class Demo(object):
    def __init__(self, args):
        self.args = args
        self.service = None
        if args.base:
            base, key = args.base, args.key
        else:
            from service import Service, DEFAULT_KEY
            accepted = args.key or DEFAULT_KEY
            self.service = Service(key=accepted, latency=args.delay).start()
            if args.silent:
                self.service.queue("stall")
            base = self.service.base()
            key = "not" + accepted if args.wrong_key else accepted
        self.root = lay_out_root(os.path.abspath(args.build), key, key_line=not args.no_key,
                                 language=args.language)
        os.environ["VIDREL_ROOT"] = self.root
        sys.path.insert(0, os.path.join(self.root, PYTHON_DIR))
        from Components.Language import language
        language.activateLanguage(args.menu_language)
        import enigma
        from StartEnigma import Session
        self.enigma = enigma
        enigma.setDesktopSize(*args.desktop)
        enigma.mainloop.strict = False  # a crash is shown, and the demo goes on
        self.log = []
        from Plugins.Extensions.Vidrel import jos
        self.jos = jos
        jos.TMDB_URL_BASE = base
        if args.timeout is not None:
            jos.TMDB_TIMEOUT = args.timeout
        if args.background:
            jos.TMDB_BACKGROUND = True
        self.settle_ms = SETTLE_MS
        if args.details:
            jos.TMDB_DETAILS = True
            if self.service is not None:
                jos.TMDB_IMAGE_BASE = self.service.image_base()
            self.settle_ms = DETAILS_SETTLE_MS
        self.session = Session(report=self.log.append)
        self.last_page = None
        self.unknowns = []

    def stop(self):
        if self.service is not None:
            self.service.stop()

    def open(self):
        self.session.open(self.jos.VidrelJos, self.args.id, self.args.title, self.args.kind)
        self.settle()

    def settle(self, ms=None):
        self.enigma.mainloop.advance(self.settle_ms if ms is None else ms)
        if self.session.current_dialog is not None:
            self.last_page = screenview.html_page(self.session, font=self.args.font)
            for what in screenview.scene(self.session).unknowns:
                if what not in self.unknowns:
                    # Loud: a box's own skin decides this, and the picture shows a hatch there.
                    self.unknowns.append(what)
                    sys.stderr.write("demo: the stand-in cannot know how a box draws this: %s\n" % what)

    def press(self, key, paced=True):
        if paced:
            self.enigma.mainloop.advance(KEY_PACE_MS - self.settle_ms)
        if key != WAIT:
            self.session.keyPress(key)
        self.settle()

    def running(self):
        return self.session.current_dialog is not None

    def write_snapshot(self):
        if self.args.snapshot and self.last_page is not None:
            with open(self.args.snapshot, "wb") as f:
                f.write(self.last_page.encode("utf-8"))


def emit(text):
    """Writes text as UTF-8, whatever the interpreter and the locale."""
    data = text.encode("utf-8") if not isinstance(text, bytes) else text
    stream = getattr(sys.stdout, "buffer", sys.stdout)
    sys.stdout.flush()
    stream.write(data)
    stream.flush()


def terminal_size(default=(100, 30)):
    try:
        import fcntl
        import struct
        import termios
        rows, columns = struct.unpack("hh", fcntl.ioctl(sys.stdout.fileno(), termios.TIOCGWINSZ, b"1234"))
        if rows > 0 and columns > 0:
            return columns, rows
    except Exception:
        pass
    return default


def scripted(demo, keys, columns, rows):
    def show(heading):
        emit(u"== %s ==\n" % heading)
        emit(screenview.text_frame(demo.session, columns, rows) + u"\n" if demo.running() else u"(no screen open)\n")
        for line in demo.log:
            emit(u"[host] %s\n" % line)
        del demo.log[:]

    show("opened %s %s" % (demo.args.kind, demo.args.id))
    for key in keys:
        if not demo.running():
            break
        demo.press(key)
        show("waited %d ms" % KEY_PACE_MS if key == WAIT else "key %s" % key)
    emit(u"== end: %s ==\n" % ("all screens closed" if not demo.running() else "keys played"))


def on_terminate(signum, frame):
    raise SystemExit(128 + signum)


def interactive(demo, columns, rows):
    import signal
    import termios
    import tty
    try:
        from StringIO import StringIO
    except ImportError:
        from io import StringIO
    fd = sys.stdin.fileno()
    saved = termios.tcgetattr(fd)
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, on_terminate)
    # What the host reports while the screen is drawn is shown after it.
    errors, sys.stderr = sys.stderr, StringIO()
    emit("\x1b[?1049h\x1b[?25l")
    try:
        tty.setraw(fd)
        last = time.time()
        while demo.running():
            columns, rows = terminal_size((columns, rows))
            frame = screenview.text_frame(demo.session, columns, rows - 1, colour=True)
            emit(u"\x1b[H\x1b[2J" + frame.replace(u"\n", u"\r\n")
                 + u"\r\n\x1b[0m arrows/page move  Enter ok  i info  Esc/q cancel")
            if demo.enigma.mainloop.running_notifiers():
                # The loop waits on its notifiers in real time itself.
                key = read_key(fd, 0)
                demo.enigma.mainloop.advance(50)
            else:
                key = read_key(fd, 0.2)
                demo.enigma.mainloop.advance(int((time.time() - last) * 1000))
            last = time.time()
            if key is not None and key in TERMINAL_KEYS:
                demo.press(TERMINAL_KEYS[key], paced=False)
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)
        emit("\x1b[0m\x1b[?25h\x1b[?1049l")
        captured, sys.stderr = sys.stderr.getvalue(), errors
        sys.stderr.write(captured)


def read_key(fd, timeout):
    ready, _w, _x = select.select([fd], [], [], timeout)
    if not ready:
        return None
    data = os.read(fd, 1).decode("latin-1")
    if data != "\x1b":
        return data
    # An escape sequence follows at once; a lone Esc does not.
    while select.select([fd], [], [], 0.05)[0]:
        data += os.read(fd, 1).decode("latin-1")
        if data[-1].isalpha() or data[-1] == "~":
            break
    return data


def files_of(root):
    """Path -> (kind, size, content digest) of everything under root."""
    import hashlib
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                found[os.path.relpath(path, root)] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[os.path.relpath(path, root)] = ("folder",)
            else:
                with open(path, "rb") as f:
                    found[os.path.relpath(path, root)] = ("file", hashlib.sha1(f.read()).hexdigest(),
                                                          os.stat(path).st_mtime)
    return found


def check_keys(args):
    """Refuses names the host's keys do not have, with the list of those it has."""
    from StartEnigma import KEYS
    unknown = [k.strip() for k in (args.keys or "").split(",")
               if k.strip() and k.strip() not in KEYS and k.strip() != WAIT]
    if unknown:
        args.parser.error("unknown key%s %s for --keys; the keys are: %s" % (
            "s" if len(unknown) > 1 else "", ", ".join(unknown), ", ".join(sorted(list(KEYS) + [WAIT]))))


def main(argv):
    args = parse_args(argv)
    demo = Demo(args)
    try:
        check_keys(args)
    except SystemExit:
        demo.stop()
        raise
    before = files_of(demo.root) if args.check_files else None
    try:
        demo.open()
        tty_ok = sys.stdin.isatty() and sys.stdout.isatty()
        if args.keys is None and tty_ok:
            columns, rows = terminal_size()
            interactive(demo, args.columns or columns, args.rows or rows)
        else:
            walk = BACKGROUND_WALK if args.background else DETAILS_WALK if args.details else DEFAULT_WALK
            keys = [k.strip() for k in (walk if args.keys is None else args.keys).split(",") if k.strip()]
            columns, rows = (terminal_size() if tty_ok else (100, 30))
            scripted(demo, keys, args.columns or columns, args.rows or rows)
        demo.write_snapshot()
    finally:
        demo.stop()
    if before is not None:
        after = files_of(demo.root)
        changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
        if changed:
            sys.stderr.write("demo: the run changed files of %s: %s\n" % (demo.root, ", ".join(changed)))
            return 1
        sys.stderr.write("demo: no file of the demo root was created, changed or removed\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
