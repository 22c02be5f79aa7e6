"""What bench.py and stall.py share: the bench's stand-in box and service,
the plain Python peers of the module's retrieval, the reply they all read
and the figures' helpers. Works on Python 2.7 and 3."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "standin", "tmdb"))
sys.path.insert(0, os.path.join(SOURCE, "tools"))

PYTHON_DIR = "usr/lib/enigma2/python"
PLUGIN_DIR = PYTHON_DIR + "/Plugins/Extensions/Vidrel"
KEY = "benchKey0123456789abcdef01234567"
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

# The same retrieval written soundly in plain Python: the request, with the
# same bound on the whole of it, on a thread of its own, the waiting side
# blocked in select on a pipe the thread writes one byte to; at the bound
# the reply's socket is shut down and the thread let go. Then the listing
# and texts above.
PLAIN_RETRIEVAL = '''
import errno, os, select, socket, threading

def fetch(url, urlopen2, timeout):
    box = {}
    readable, writable = os.pipe()

    def work():
        try:
            response = urlopen2(url, timeout=timeout)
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
        finally:
            os.close(writable)

    worker = threading.Thread(target=work)
    worker.daemon = True
    worker.start()
    try:
        while True:
            try:
                ready = select.select([readable], [], [], timeout)[0]
                break
            except select.error as error:  # Python 2: a signal whose handler did not raise
                if error.args[0] != errno.EINTR:
                    raise
    finally:
        os.close(readable)
    if not ready:
        box["cancelled"] = True
        response = box.get("response")
        if response is not None:
            try:
                response.fp.raw._sock.shutdown(socket.SHUT_RDWR)
            except Exception:
                pass
        raise socket.timeout("no complete reply within %s s" % timeout)
    if "error" in box:
        raise box["error"]
    return box["body"]

def parse(self, urlopen2, json, bcolors, _, TMDB_URL_BASE, apiTMDB, TMDB_TIMEOUT):
    url = TMDB_URL_BASE + self.WHAT + "/" + str(self.tmbdID) + "/similar?api_key=" + apiTMDB
    self.data = json.loads(fetch(url, urlopen2, TMDB_TIMEOUT))
''' + PYTHON_LISTING.split("self.data = json.loads(response.read())", 1)[1]


def plain_retrieval(jos):
    namespace = {}
    exec(PLAIN_RETRIEVAL, namespace)
    parse = namespace["parse"]

    def run(screen):
        parse(screen, jos.urlopen2, jos.json, jos.bcolors, jos._, jos.TMDB_URL_BASE, jos.apiTMDB, jos.TMDB_TIMEOUT)
    return run


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2.0


def spread(values):
    """(lowest, highest) of the middle half of values: the spread of a run's rounds."""
    values = sorted(values)
    n = len(values)
    if n < 4:
        return values[0], values[-1]
    return values[n // 4], values[(3 * n - 1) // 4]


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


class Box(object):
    """The bench's stand-in box under the build folder (BUILD/bench/root-*),
    with the built module of the interpreter running it, and the stand-in
    service in a process of its own."""

    def __init__(self, build):
        self.build = build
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

    def service(self, reply_file=None, latency_ms=0):
        args = [os.path.join(SOURCE, "standin", "tmdb", "service.py"), "--key", KEY]
        if reply_file:
            args += ["--reply", reply_file]
        if latency_ms:
            args += ["--latency", str(latency_ms)]
        process = self.python(args, stdout=subprocess.PIPE)
        base = process.stdout.readline().decode("ascii").strip()
        return process, base


# -- in a worker's interpreter, inside the box --------------------------------

def open_box():
    import enigma
    from StartEnigma import Session
    from Plugins.Extensions.Vidrel import jos
    return enigma, Session, jos
