"""What the module suites share: stand-in box roots, fresh interpreters, an
in-process box with its session and main loop, and output capture."""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile


def _take_build_settings():
    """Run by hand through a build's wrapper, a suite finds what ctest would
    set in the file the wrapper names (JOS_TEST_ENV); what is set wins."""
    path = os.environ.get("JOS_TEST_ENV")
    if not path or not os.path.exists(path):
        return
    with open(path) as f:
        for line in f.read().splitlines():
            name, _, value = line.partition("=")
            if name:
                os.environ.setdefault(name, value)


_take_build_settings()
SOURCE = os.environ["JOS_SOURCE_DIR"]
BUILT_ROOT = os.environ["JOS_BOX_ROOT"]
PYTHON = os.environ.get("JOS_PYTHON", sys.executable)

PYTHON_DIR = "usr/lib/enigma2/python"
PLUGIN_DIR = PYTHON_DIR + "/Plugins/Extensions/Vidrel"
CFG = PLUGIN_DIR + "/cfg.cfg"
VERSION = PLUGIN_DIR + "/version"
SKIN = PLUGIN_DIR + "/skin/VidrelJos.xml"
NOCOVER = PLUGIN_DIR + "/skin/images/nocover.jpg"
COVER = "tmp/vidrel/cover.jpg"
BACKDROP = "tmp/vidrel/backdrop_slika.jpg"

sys.path.insert(0, os.path.join(SOURCE, "tools"))
sys.path.insert(0, os.path.join(SOURCE, "standin", "tmdb"))
import layout_box  # noqa: E402
import make_jpeg  # noqa: E402

KEY = "k3yForTests0123456789abcdef"
# A read-access token of the tests' own (a JSON web token's form), which no output may hold either.
TOKEN = ("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ0ZXN0cyIsInNjb3BlcyI6WyJhcGlfcmVhZCJdfQ"
         ".dGVzdHMtc2lnbmF0dXJlLTAxMjM0NTY3ODk")
# In a sanitizer build the wrapper preloads the sanitizer's runtime. Only
# interpreters that load the module get it again (environment() below), not
# the other programs the tests start.
SANITIZER_PRELOAD = os.environ.get("JOS_ASAN_PRELOAD")
if SANITIZER_PRELOAD:
    os.environ.pop("LD_PRELOAD", None)
PY3 = sys.version_info[0] >= 3


def text(u):
    """A text as the module gives it: UTF-8 bytes on Python 2, str on Python 3."""
    return u if PY3 else u.encode("utf-8")


def by_version(py2, py3):
    return py3 if PY3 else py2


# Every text a suite sees: what is printed (captured or not), what the
# interpreters it starts print, and the errors it checks. When the process
# ends, none may hold the key; a suite that shows it fails.
SEEN = []


class Recorder(object):
    def __init__(self, stream):
        self.stream = stream

    def write(self, text):
        SEEN.append(text)
        return self.stream.write(text)

    def __getattr__(self, name):
        return getattr(self.stream, name)


def seen(text):
    SEEN.append(text if isinstance(text, str) else repr(text))
    return text


def _check_no_key():
    for what, secret in (("key", KEY), ("token", TOKEN)):
        shown = [t for t in SEEN if isinstance(t, (str, type(u""))) and secret in t]
        if shown:
            sys.__stderr__.write("the %s was shown %d times, first in: %r\n" % (what, len(shown), shown[0][:300]))
            sys.__stderr__.flush()
            os._exit(3)


sys.stdout = Recorder(sys.stdout)
sys.stderr = Recorder(sys.stderr)
atexit.register(_check_no_key)


def raising(expected, func, *args, **kwargs):
    """Calls func, which must raise `expected`: (the error, the function
    names on its traceback), read before anything clears the traceback."""
    try:
        func(*args, **kwargs)
    except expected as error:
        seen("%s: %s" % (type(error).__name__, error))
        return error, traceback_names(sys.exc_info()[2])
    raise AssertionError("%s did not raise %s" % (func, expected.__name__))


def traceback_names(tb):
    names = []
    while tb is not None:
        names.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    return names


def make_root(files=None):
    """A fresh stand-in box in a temporary folder, with the built module.

    files maps paths relative to the root to their bytes, or to None to
    remove the file the box would have there.
    """
    root = tempfile.mkdtemp(prefix="vidrel-box-")
    layout_box.layout_project(SOURCE, root)
    os.symlink(os.path.join(BUILT_ROOT, PLUGIN_DIR, "jos.so"), os.path.join(root, PLUGIN_DIR, "jos.so"))
    write_files(root, dict({CFG: ("tmdb_api=%s\n" % KEY).encode("ascii")}, **(files or {})))
    return root


def write_files(root, files):
    for relative, content in files.items():
        path = os.path.join(root, relative)
        if os.path.lexists(path):
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
        if content is None:
            continue
        if not os.path.isdir(os.path.dirname(path)):
            os.makedirs(os.path.dirname(path))
        with open(path, "wb") as f:
            f.write(content)


def jpeg(width, height, colour="336699"):
    return make_jpeg.jpeg(width, height, make_jpeg.parse_colour(colour))


def environment(root):
    env = dict(os.environ)
    env["VIDREL_ROOT"] = root
    env["PYTHONPATH"] = os.path.join(root, PYTHON_DIR)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    if SANITIZER_PRELOAD:
        env["LD_PRELOAD"] = SANITIZER_PRELOAD
    return env


def run_fresh(code, root, cwd=None, env=None):
    """Runs code in a fresh interpreter inside the box: (returncode, stdout, stderr)."""
    full_env = environment(root)
    full_env.update(env or {})
    process = subprocess.Popen([PYTHON, "-c", code], cwd=cwd or os.path.join(root, PYTHON_DIR),
                               env=full_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    return process.returncode, seen(out.decode("utf-8", "replace")), seen(err.decode("utf-8", "replace"))


def own(err):
    """What an interpreter wrote to standard error, less the host loader's word on a preload
    meant for the box's CPU (the MIPS box tests preload a fix for qemu that host programs
    started on the way refuse)."""
    return "".join(line for line in err.splitlines(True)
                   if not (line.startswith("ERROR: ld.so: object ") and "LD_PRELOAD" in line))


class Capture(object):
    """Collects what is written to sys.stdout while active."""

    def __init__(self):
        self.parts = []

    def write(self, text):
        self.parts.append(text)
        SEEN.append(text)

    def flush(self):
        pass

    @property
    def text(self):
        return "".join(self.parts)

    def lines(self):
        return self.text.splitlines()

    def __enter__(self):
        self._saved = sys.stdout
        sys.stdout = self
        return self

    def __exit__(self, *exc):
        sys.stdout = self._saved


class Box(object):
    """This interpreter as a box: the stand-in host and the plugin package,
    with jos imported as the plugin imports it. One per test process, since
    the module is loaded once."""

    def __init__(self, files=None):
        self.root = make_root(files)
        atexit.register(shutil.rmtree, self.root, True)
        os.environ["VIDREL_ROOT"] = self.root
        sys.path.insert(0, os.path.join(self.root, PYTHON_DIR))
        import enigma
        from StartEnigma import Session
        self.enigma = enigma
        self.Session = Session
        with Capture() as load_output:
            from Plugins.Extensions.Vidrel import jos
        self.load_output = load_output.text
        self.jos = jos
        self.printed = []  # every line the module printed in this process

    def path(self, relative):
        return os.path.join(self.root, relative)

    def put(self, files):
        write_files(self.root, files)

    def new_session(self):
        self.enigma.mainloop.__init__()
        self.session = self.Session()
        return self.session

    def run(self):
        self.enigma.mainloop.run_until_idle()

    def run_until(self, condition, max_wall=10.0):
        """Runs the main loop until condition() holds, in real time while a
        socket notifier runs (a request waited for in the background); raises
        when the loop goes idle first or after max_wall seconds."""
        with Capture() as out:
            self.enigma.mainloop.run_until(condition, max_wall)
        self.printed.extend(out.lines())
        return out.lines()

    def open(self, *args, **kwargs):
        """Opens the screen through the session and lets layout and timers run.
        Returns (screen, printed lines)."""
        with Capture() as out:
            screen = self.session.open(self.jos.VidrelJos, *args, **kwargs)
            self.run()
        self.printed.extend(out.lines())
        return screen, out.lines()

    def call(self, func, *args):
        """Calls func (a callback) and runs the main loop; returns printed lines."""
        with Capture() as out:
            func(*args)
            self.run()
        self.printed.extend(out.lines())
        return out.lines()


def tree(root):
    """Every file, folder and link under root: its kind, size, time and content
    digest, to compare before and after a run."""
    import hashlib
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            info = os.lstat(path)
            if os.path.islink(path):
                found[relative] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[relative] = ("folder", info.st_mtime)
            else:
                with open(path, "rb") as f:
                    digest = hashlib.sha1(f.read()).hexdigest()
                found[relative] = ("file", info.st_size, info.st_mtime, digest)
    return found


def resident_kb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


class ServiceProcess(object):
    """The stand-in service in a process of its own, so that what it keeps
    and allocates is not counted with the module's."""

    def __init__(self, key=KEY, reply=None):
        import subprocess
        args = [PYTHON, os.path.join(SOURCE, "standin", "tmdb", "service.py"), "--key", key]
        if reply:
            args += ["--reply", reply]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE)
        self.base = self.process.stdout.readline().decode("ascii").strip()

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()
