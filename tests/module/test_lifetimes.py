"""Containers changed while the module reads from them: the caller's keyword
dict, the module's namespace during the load, the screen and its list during
the listing. The module must own what it keeps across Python code and look
each name up when the step that uses it runs, as a plain Python method would.
Cases that could crash the interpreter run in a fresh one."""
import errno
import functools
import os
import shutil
import textwrap
import unittest

import harness
from harness import by_version

box = harness.Box()
jos = box.jos
from Components.Label import Label  # noqa: E402

W = "\\c00??????"
B = "\\c000e91m9"

# Freed blocks are handed out again at once, so that a read through a
# dangling pointer sees other bytes instead of the old ones.
CHURN = textwrap.dedent("""
    KEEP = []
    def churn(size):
        KEEP.extend(("#" * size + str(i))[:size] for i in range(2000))
""")


def fresh(code, files=None, env=None):
    root = harness.make_root(files)
    try:
        return harness.run_fresh(CHURN + textwrap.dedent(code), root, env=env)
    finally:
        shutil.rmtree(root, True)


def signal_name(returncode):
    return "signal %d" % -returncode if returncode < 0 else "exit %d" % returncode


class CallersKeywordDict(unittest.TestCase):
    # A C caller hands its own dict through (Python 2 does it for f(**d)
    # too); an argument's __str__ empties it while the constructor runs.
    CODE = """
        import ctypes, sys
        from StartEnigma import Session
        from Plugins.Extensions.Vidrel import jos
        call = ctypes.pythonapi.PyObject_Call
        call.restype = ctypes.py_object
        call.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.py_object]
        class Id(object):
            def __str__(self):
                d.clear()
                churn(40)
                return "550"
        d = {"tmbdID": Id(), "mTitle": "".join(["T"] * 40), "movieOrSeries": "".join(["t", "v"])}
        screen = jos.VidrelJos.__new__(jos.VidrelJos)
        call(jos.VidrelJos.__init__, (screen, Session()), d)
        sys.stdout.write("%s|%s|%s\\n" % (screen.tmbdID, screen.mTitle, screen.WHAT))
    """

    def test_arguments_survive_their_dict_being_emptied(self):
        code, out, err = fresh(self.CODE)
        self.assertEqual(code, 0, "%s\n%s" % (signal_name(code), err))
        self.assertEqual(out.splitlines()[-1], "550|%s|tv" % ("T" * 40))

    def test_python2_hands_the_callers_dict_through(self):
        if harness.PY3:
            self.skipTest("Python 3 copies the dict for f(**d)")
        code, out, err = fresh(self.CODE.replace("call(jos.VidrelJos.__init__, (screen, Session()), d)",
                                                 "screen = jos.VidrelJos(Session(), **d)"))
        self.assertEqual(code, 0, "%s\n%s" % (signal_name(code), err))
        self.assertEqual(out.splitlines()[-1], "550|%s|tv" % ("T" * 40))


class NamespaceDuringTheLoad(unittest.TestCase):
    def test_import_hook_that_rebinds_the_package_and_itself(self):
        if not harness.PY3:
            self.skipTest("Python 2 finds the package from __name__")
        # The hook answers the import beside the module with "not here",
        # after rebinding the module's __package__ to an equal new string
        # and taking itself out of builtins: the load must still fall back
        # to the top-level module, with the hook it was called with.
        code, out, err = fresh("""
            import builtins, sys
            real = builtins.__import__
            def make():
                def hook(name, globals=None, locals=None, fromlist=(), level=0):
                    if level == 1 and name == "os" and globals and globals.get("__name__", "").endswith("jos"):
                        package = globals["__package__"]
                        globals["__package__"] = "".join(list(package))
                        missing = package + ".os"
                        del package
                        builtins.__import__ = real
                        churn(len(missing) - 3)
                        raise ModuleNotFoundError("No module named %r" % missing, name=missing)
                    return real(name, globals, locals, fromlist, level)
                return hook
            builtins.__import__ = make()
            from Plugins.Extensions.Vidrel import jos
            sys.stdout.write("loaded %s\\n" % (jos.os is sys.modules["os"]))
        """)
        self.assertEqual(code, 0, "%s\n%s" % (signal_name(code), err))
        self.assertEqual(out.splitlines()[-1], "loaded True")


class Reply(object):
    def __init__(self, body=b"{}"):
        self.body = body

    def read(self):
        return self.body


class Canned(object):
    """json.loads that gives the document it was made with."""

    def __init__(self, data):
        self.data = data

    def loads(self, body):
        return self.data


class Patched(object):
    """Module names replaced for a block and put back after it."""

    def __init__(self, **names):
        self.names = names

    def __enter__(self):
        self.saved = dict((name, getattr(jos, name)) for name in self.names)
        for name, value in self.names.items():
            setattr(jos, name, value)

    def __exit__(self, *exc):
        for name, value in self.saved.items():
            setattr(jos, name, value)


class Probe(jos.VidrelJos):
    def close(self, *args):
        self.__dict__.setdefault("closes", []).append(args)


def urlopen2(url, timeout=None):
    return Reply()


class DuringTheListing(unittest.TestCase):
    def setUp(self):
        self.session = box.new_session()
        self.screen = Probe(self.session, 550, "Ref")
        box.jos.TMDB_URL_BASE = "http://127.0.0.1:9/3/"

    def retrieve(self, results, **names):
        names.setdefault("urlopen2", urlopen2)
        names.setdefault("json", Canned({"results": results}))
        with Patched(**names):
            printed = box.call(self.screen.ParsirajPodatke)
        self.assertEqual(printed, [])

    def entry(self, title, effect):
        class Entry(dict):
            def __getitem__(entry, key):
                effect()
                return title
        return Entry(title=title)

    def test_a_list_replaced_on_the_way_gets_the_rest(self):
        screen = self.screen
        old = screen.mList
        new = []
        self.retrieve([{"title": "A"}, self.entry("B", lambda: setattr(screen, "mList", new)), {"title": "C"}])
        self.assertEqual(old, [W + "A"])
        self.assertIs(screen.mList, new)
        self.assertEqual(new, [W + "B", W + "C"])
        self.assertIs(screen["mList"].list, new)
        self.assertEqual(screen["subTitle"].getText(), "%sCount: %s2" % (B, W))

    def test_colours_replaced_on_the_way_colour_the_entries_after(self):
        class Red(object):
            WHITE = "\\c00ff0000"
            BLUE = "\\c000000ff"
        self.retrieve([{"title": "A"}, self.entry("B", lambda: setattr(jos, "bcolors", Red)), {"title": "C"}],
                      bcolors=jos.bcolors)
        # The colour is read before the title, as `bcolors.WHITE + count[...]`
        # reads it.
        self.assertEqual(self.screen.mList, [W + "A", W + "B", Red.WHITE + "C"])
        self.assertEqual(self.screen["subTitle"].getText(), "%sCount: %s3" % (Red.BLUE, Red.WHITE))

    def test_title_and_count_read_each_name_when_its_turn_comes(self):
        screen = self.screen
        shown = []
        old_label = screen["subTitle"]
        screen.setTitle = lambda title: shown.append(title)

        def translate(text):
            if text == "Similar":
                # Too late for the title's own setTitle, in time for mTitle.
                screen.setTitle = lambda title: shown.append("replaced: " + title)
                screen.mTitle = "Changed"
            if text == "Count":
                screen["subTitle"] = Label("")
            return text
        self.retrieve([{"title": "A"}], _=translate)
        self.assertEqual(shown, [B + "Similar - Changed"])
        self.assertEqual(old_label.getText(), "%sCount: %s1" % (B, W))
        self.assertEqual(screen["subTitle"].getText(), "")

    def test_media_kind_read_when_the_title_member_is_chosen(self):
        screen = self.screen

        class Json(object):
            def loads(self, body):
                screen.WHAT = "tv"
                return {"results": [{"title": "A", "name": "N"}]}
        self.retrieve(None, json=Json())
        self.assertEqual(screen.mList, [W + "N"])


class World(object):
    """What one run of the listing meets: a screen, named lists it may be
    given, the colours, and a log that hostile objects write to."""

    def __init__(self):
        self.screen = Probe(box.new_session(), 550, "Ref")
        self.lists = {"first": self.screen.mList, "second": [], "third": []}
        self.log = []
        self.colours = type("bcolors", (), {"WHITE": W, "BLUE": B})

    def report(self):
        names = dict((id(v), k) for k, v in self.lists.items())
        mlist = self.screen.__dict__.get("mList")
        return {"lists": dict((k, list(v)) for k, v in self.lists.items()),
                "mList": names.get(id(mlist), "other: %s" % (mlist,)), "log": self.log,
                "closed": bool(self.screen.__dict__.get("closes")), "WHITE": self.colours.WHITE}


def plain_listing(world, results):
    """The listing as plain Python writes it, reading the same names."""
    screen = world.screen
    try:
        for count in results:
            return_string = jos.bcolors.WHITE + count["title"]
            screen.mList.append(str(return_string))
    except Exception:
        screen.close()


def colliding(on_eq, text="zz"):
    """A str subclass key with title's hash, whose __eq__ is on_eq: a C
    callable taking the other operand, so that no Python frame runs."""
    return type("Colliding", (str,), {"__hash__": lambda self: hash("title"), "__eq__": staticmethod(on_eq)})(text)


class CollidingObject(object):
    """A key of another type with title's hash, whose __eq__ runs Python:
    the effect once the world is armed (building the entry compares too)."""

    armed = False

    def __init__(self, effect):
        self.effect = effect

    def __hash__(self):
        return hash("title")

    def __eq__(self, other):
        if CollidingObject.armed:
            self.effect()
        return False


def entry_with(key, title):
    # The colliding key first, so that a look-up of "title" meets it.
    d = {key: "hostile"}
    d["title"] = title
    return d


def rebind(world, name, value):
    return lambda: setattr(world.screen, name, value)


def interrupt():
    raise KeyboardInterrupt


class Reflected(str if harness.PY3 else unicode):  # noqa: F821  (Python 2)
    """A title of a text subclass with its own __radd__: `colour + title` is
    what the subclass makes of it."""

    def __radd__(self, colour):
        return colour + u"<%s>" % (self,)


# name -> results for a world. Each world runs once through the module and
# once through plain_listing; what the lines, the lists, the log and the
# colours end as must agree. Hostile cases change mList, bcolors and the
# entries during the listing, some of them without running any Python code.
SCENARIOS = [
    ("plain entries", lambda w: [{"title": "A"}, {"title": "B"}, {"title": "C"}]),
    ("mixed text", lambda w: [{"title": "A"}, {"title": harness.text(u"L\xe9on")}, {"title": u"Z"},
                              {"title": "D"}]),
    ("a missing title", lambda w: [{"title": "A"}, {"name": "B"}, {"title": "C"}]),
    ("a title that is no text", lambda w: [{"title": "A"}, {"title": 5}, {"title": "C"}]),
    ("a text subclass title with its own __radd__", lambda w: [{"title": "A"}, {"title": Reflected(u"b")},
                                                                {"title": "C"}]),
    ("a colliding object interrupts the look-up", lambda w: [
        {"title": "A"}, entry_with(CollidingObject(interrupt), "B"), {"title": "C"}]),
    ("a colliding object rebinds mList", lambda w: [
        {"title": "A"}, entry_with(CollidingObject(rebind(w, "mList", w.lists["second"])), "B"),
        {"title": "C"}]),
    ("a colliding object replaces bcolors", lambda w: [
        {"title": "A"}, entry_with(CollidingObject(lambda: setattr(jos, "bcolors", type(
            "Red", (), {"WHITE": "\\c00ff0000", "BLUE": B}))), "B"), {"title": "C"}]),
    ("a colliding object changes WHITE", lambda w: [
        {"title": "A"}, entry_with(CollidingObject(lambda: setattr(w.colours, "WHITE", "<w>")), "B"),
        {"title": "C"}]),
    ("a colliding object empties the results", lambda w: [
        {"title": "A"}, entry_with(CollidingObject(lambda: w.results.__delitem__(slice(2, None))), "B"),
        {"title": "C"}, {"title": "D"}]),
    ("a colliding object adds to the results", lambda w: [
        {"title": "A"}, entry_with(CollidingObject(lambda: w.results.append({"title": "E"})), "B"),
        {"title": "C"}]),
    ("a frameless colliding key logs each look-up", lambda w: [
        {"title": "A"}, entry_with(colliding(w.log.append), "B"), {"title": "C"},
        entry_with(colliding(w.log.append), "D")]),
    ("a frameless colliding key rebinds WHITE", lambda w: [
        {"title": "A"}, entry_with(colliding(functools.partial(setattr, w.colours, "WHITE")), "B"),
        {"title": "C"}, {"title": "D"}]),
    ("a frameless colliding key rebinds mList", lambda w: [
        {"title": "A"}, entry_with(colliding(functools.partial(setattr, w.screen, "mList")), "B"),
        {"title": "C"}]),
    ("mList is the results", lambda w: setattr(w.screen, "mList", w.lists["first"]) or w.lists["first"].extend(
        [{"title": "A"}, {"title": "B"}]) or w.lists["first"]),
    ("a tuple of entries", lambda w: ({"title": "A"}, {"title": "B"})),
    ("a generator that rebinds mList", lambda w: (rebind(w, "mList", w.lists["second"])() or e for e in
                                                   [{"title": "A"}, {"title": "B"}])),
]


class KeptNames(unittest.TestCase):
    """The listing keeps bcolors.WHITE and mList while it can show that a new
    look-up would give the same; every case where something may have changed
    them must come out as the plain loop's."""

    def run_world(self, build, through_module):
        world = World()
        saved = jos.bcolors
        jos.bcolors = world.colours
        try:
            world.results = build(world)
            # Building the entries ran the frameless keys' __eq__.
            del world.log[:]
            world.colours.WHITE = W
            if world.results is not world.lists["first"]:
                world.screen.mList = world.lists["first"]
            CollidingObject.armed = True
            try:
                if through_module:
                    with Patched(urlopen2=urlopen2, json=Canned({"results": world.results})):
                        printed = box.call(world.screen.ParsirajPodatke)
                    self.assertEqual(printed, [])
                else:
                    plain_listing(world, world.results)
            except KeyboardInterrupt:
                # It reaches the caller, past the listing's guard.
                world.log.append("KeyboardInterrupt")
            return world.report()
        finally:
            CollidingObject.armed = False
            jos.bcolors = saved

    def test_the_listing_agrees_with_the_plain_loop(self):
        for name, build in SCENARIOS:
            expected = self.run_world(build, False)
            got = self.run_world(build, True)
            self.assertEqual(got, expected, name)

    def test_a_reply_of_many_entries_is_listed_whole(self):
        # Long enough for every kept name to be used many times over.
        results = [{"title": "Title %d" % i, "id": i} for i in range(3000)]
        results[1500]["title"] = harness.text(u"L\xe9on")
        world = World()
        with Patched(urlopen2=urlopen2, json=Canned({"results": results}), bcolors=world.colours):
            box.call(world.screen.ParsirajPodatke)
        self.assertEqual(world.screen.mList, [W + r["title"] for r in results])
        self.assertTrue(all(type(line) is str for line in world.screen.mList))


# A child interpreter lists a reply through the module and through the plain
# loop, each on a screen of its own, and prints both outcomes. SETUP builds
# `results(screen)`, the entries for one run.
LISTED_IN_A_CHILD = """
import sys, weakref, enigma
from StartEnigma import Session
from Plugins.Extensions.Vidrel import jos
W = %(white)r
class Reply(object):
    def read(self):
        return b"{}"
class Canned(object):
    def __init__(self, data):
        self.data = data
    def loads(self, body):
        return self.data
def plain(screen, results):
    try:
        for count in results:
            return_string = jos.bcolors.WHITE + count["title"]
            screen.mList.append(str(return_string))
    except Exception:
        screen.close()
%(setup)s
outcomes = []
for through_module in (True, False):
    screen = jos.VidrelJos(Session(), 550, "Ref")
    screen.mList = []  # held by the screen alone: a rebinding frees it
    entries = results(screen)
    churn(64)
    if through_module:
        jos.urlopen2 = lambda url, timeout=None: Reply()
        jos.json = Canned({"results": entries})
        screen.ParsirajPodatke()
    else:
        plain(screen, entries)
    outcomes.append(list(screen.mList))
print("MODULE %%r" %% (outcomes[0],))
print("PLAIN %%r" %% (outcomes[1],))
"""

# (name, the setup that defines results(screen)). Each rebinds mList, or
# colours the lines, from code that runs when one entry's own references
# are let go, or lists on a host whose Screen or bcolors has a metaclass.
RELEASED_CASES = [
    ("a title's finalizer rebinds mList", """
        class Title(object):
            def __init__(self, screen):
                self.screen = screen
            def __radd__(self, colour):
                return colour + "T"
            def __del__(self):
                self.screen.mList = []
        class Entry(dict):
            def __getitem__(self, key):
                return Title(self.screen)  # held by nothing but the listing
        def results(screen):
            first = Entry()
            first.screen = screen
            return [first] + [{"title": "E%d" % i} for i in range(50)]
    """),
    ("a weak reference's callback rebinds mList", """
        class Entry(dict):
            pass
        def results(screen):
            entries = [{"title": "E%d" % i} for i in range(50)]
            first = Entry(title="T")
            holder = []
            def gone(ref):
                screen.mList = []
            class Key(str):
                # The look-up of the entry's title meets this key first: it takes the entry out of
                # the reply and watches it go.
                def __hash__(self):
                    return hash("title")
                def __eq__(self, other):
                    if entries and entries[0] is first:
                        del entries[0]
                        holder.append(weakref.ref(first, gone))
                    return False
            first[Key("zz")] = "hostile"
            entries.insert(0, first)
            return entries
    """),
    ("a Screen with a metaclass", """
        assert type(jos.VidrelJos).__name__ == "ScreenType"
        def results(screen):
            return [{"title": "E%d" % i} for i in range(200)]
    """),
    ("a bcolors with a metaclass", """
        class Palette(type):
            pass
        jos.bcolors = Palette("bcolors", (object,), {"WHITE": W, "BLUE": "B"})
        def results(screen):
            return [{"title": "E%d" % i} for i in range(200)]
    """),
]


class ReleasedWhileListing(unittest.TestCase):
    """What an entry's own references set off when they go, and hosts whose
    Screen or bcolors has a metaclass: the lines go where the plain loop
    puts them, and nothing reads a freed list."""

    def test_the_lines_go_where_the_plain_loop_puts_them(self):
        for name, setup in RELEASED_CASES:
            env = {"VIDREL_STANDIN_SCREEN": "metaclass"} if "Screen with" in name else None
            code, out, err = fresh(LISTED_IN_A_CHILD % {"white": W, "setup": textwrap.dedent(setup)}, env=env)
            self.assertEqual(code, 0, "%s: %s\n%s" % (name, signal_name(code), err))
            lines = dict(line.split(" ", 1) for line in out.splitlines() if line.startswith(("MODULE ", "PLAIN ")))
            self.assertEqual(lines["MODULE"], lines["PLAIN"], name)
            self.assertIn("E49", lines["PLAIN"], name)


class Title(object):
    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


class Unprintable(object):
    def __str__(self):
        raise ValueError("no text")


if harness.PY3:
    class TextSub(str):
        pass
    UnicodeSub = TextSub
else:
    class TextSub(str):
        pass

    class UnicodeSub(unicode):  # noqa: F821
        pass


# title -> the line it gives, or None where the listing fails and closes
# the screen. A title is joined with the colour as `colour + title` joins it
# and made text with str(), which refuses whatever is no text; on Python 2 a
# unicode line, of whatever exact type, goes in as UTF-8.
TITLES = [
    ("str", "Alpha", W + "Alpha"),
    ("non-ASCII str", harness.text(u"L\xe9on"), W + harness.text(u"L\xe9on")),
    ("unicode", u"L\xe9on", W + harness.text(u"L\xe9on")),
    ("ASCII unicode", u"Alpha", W + "Alpha"),
    ("str subclass", TextSub("Alpha"), W + "Alpha"),
    ("unicode subclass", UnicodeSub(u"L\xe9on"), W + harness.text(u"L\xe9on")),
    ("bytes", b"Alpha", by_version(W + "Alpha", None)),
    ("int", 5, None),
    ("None", None, None),
    ("object with __str__", Title("Alpha"), None),
    ("object whose __str__ raises", Unprintable(), None),
]


class TitleTypes(unittest.TestCase):
    """One rule for a title, whichever way the listing reaches it: an exact
    dict (the lookup the JSON reader's documents get), a mapping of another
    type, and a colour that is not exactly text (the generic join)."""

    class Mapping(object):
        def __init__(self, title):
            self.title = title

        def __getitem__(self, key):
            return {"title": self.title}[key]

    class Colours(object):
        WHITE = TextSub(W)
        BLUE = B

    def test_every_title_type_on_every_path(self):
        paths = [
            ("exact dict", lambda t: {"title": t}, None),
            ("mapping", lambda t: self.Mapping(t), None),
            ("colour subclass", lambda t: {"title": t}, self.Colours),
        ]
        for name, title, line in TITLES:
            for path, entry, colours in paths:
                session = box.new_session()
                screen = Probe(session, 550, "Ref")
                names = dict(urlopen2=urlopen2, json=Canned({"results": [entry(title)]}))
                if colours is not None:
                    names["bcolors"] = colours
                with Patched(**names):
                    printed = box.call(screen.ParsirajPodatke)
                which = "%s via %s" % (name, path)
                self.assertEqual(printed, [], which)
                if line is None:
                    self.assertEqual((screen.mList, screen.__dict__.get("closes")), ([], [()]), which)
                else:
                    self.assertEqual((screen.mList, screen.__dict__.get("closes")), ([line], None), which)
                    self.assertIs(type(screen.mList[0]), str, which)


class ErrorsWhileAnErrorIsPending(unittest.TestCase):
    def test_failed_request_reports_its_own_error_when_imports_fail(self):
        # Nothing listens on the port; the library module that defines
        # HTTPError cannot be imported any more.
        code, out, err = fresh("""
            import sys, enigma
            from StartEnigma import Session
            from Plugins.Extensions.Vidrel import jos
            builtins = sys.modules[%r]
            real = builtins.__import__
            def refuse(name, *args, **kwargs):
                if name == %r:
                    raise ImportError("refused: " + name)
                return real(name, *args, **kwargs)
            builtins.__import__ = refuse
            jos.TMDB_URL_BASE = "http://127.0.0.1:9/3/"
            session = Session()
            session.open(jos.VidrelJos, 550, "Ref")
            enigma.mainloop.run_until_idle()
        """ % by_version(("__builtin__", "urllib2"), ("builtins", "urllib.error")))
        self.assertEqual(code, 0, "%s\n%s" % (signal_name(code), err))
        line = out.splitlines()[-1]
        self.assertTrue(line.startswith("jos.VidrelJos.ParsirajPodatke: URLError: "), line)
        self.assertIn(os.strerror(errno.ECONNREFUSED), line)

    def test_diagnostic_line_without_memory_for_it(self):
        if harness.SANITIZER_PRELOAD:
            self.skipTest("the sanitizer reserves more address space than the limit allows")
        # A message so large that there is memory to copy it once but not
        # to join it into the diagnostic line: the report must give up on
        # the message, not end the process.
        code, out, err = fresh("""
            import resource, sys, enigma
            from StartEnigma import Session
            from Plugins.Extensions.Vidrel import jos
            size = 200 * 1024 * 1024
            message = "m" * size
            def translate(text):
                raise ValueError(message)
            session = Session()
            screen = session.open(jos.VidrelJos, 550, "Ref")
            jos._ = translate
            with open("/proc/self/status") as f:
                vm = [int(l.split()[1]) for l in f if l.startswith("VmSize:")][0] * 1024
            resource.setrlimit(resource.RLIMIT_AS, (vm + size + size // 2 + 64 * 1024 * 1024, resource.RLIM_INFINITY))
            screen.layoutFinished()
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            sys.stdout.write("\\nstill here\\n")
        """)
        self.assertEqual(code, 0, "%s\n%s" % (signal_name(code), err[-2000:]))
        lines = [line[:200] for line in out.splitlines()]
        self.assertEqual(lines[-1], "still here")
        reported = [line for line in lines if line.startswith("jos.VidrelJos.layoutFinished: ValueError")]
        self.assertEqual(len(reported), 1, lines)


class ShortKeys(unittest.TestCase):
    def test_one_character_key_is_masked_only_in_the_address(self):
        code, out, err = fresh("""
            import enigma
            from StartEnigma import Session
            from Plugins.Extensions.Vidrel import jos
            jos.TMDB_URL_BASE = ""
            Session().open(jos.VidrelJos, 550, "Ref")
            enigma.mainloop.run_until_idle()
        """, files={harness.CFG: b"tmdb_api=e\n"})
        self.assertEqual(code, 0, "%s\n%s" % (signal_name(code), err))
        line = out.splitlines()[-1]
        self.assertTrue(line.startswith("jos.VidrelJos.ParsirajPodatke: ValueError: unknown url type"), line)
        self.assertIn("api_key=*", line)
        self.assertNotIn("api_key=e", line)


class MethodsInTheClass(unittest.TestCase):
    def test_what_holds_a_method_in_the_class_cannot_be_made_empty_from_python(self):
        root = harness.make_root()
        self.addCleanup(shutil.rmtree, root, True)
        rc, out, err = harness.run_fresh(textwrap.dedent("""
            import sys
            from Plugins.Extensions.Vidrel import jos
            held = jos.VidrelJos.__dict__["setCover"]
            try:
                empty = type(held)()
            except TypeError:
                print("refused")
            else:
                empty(None)  # an empty holder must never be called
            """), root)
        self.assertEqual(rc, 0, err)
        self.assertIn("refused", out)


class TracebackEntry(unittest.TestCase):
    def test_the_error_survives_when_its_traceback_entry_cannot_be_made(self):
        # A trace function that fails in the operation's own entry: what it
        # raised goes on to the caller, the operation's error as its context
        # (nothing raised while an entry is made is dropped), and nothing of
        # the attempt is left behind.
        root = harness.make_root()
        self.addCleanup(shutil.rmtree, root, True)
        rc, out, err = harness.run_fresh(textwrap.dedent("""
            import gc, sys
            from Plugins.Extensions.Vidrel import jos
            screen = jos.VidrelJos.__new__(jos.VidrelJos)

            def tracer(frame, event, arg):
                if frame.f_code.co_name.startswith("jos.VidrelJos."):
                    raise ValueError("from the trace function")

            def attempt():
                sys.settrace(tracer)
                try:
                    screen.setCover()
                except Exception as error:
                    sys.settrace(None)
                    context = error.__context__ if sys.version_info[0] >= 3 else None
                    return type(error).__name__ + ("<-" + type(context).__name__ if context is not None else "")
                sys.settrace(None)
                return "nothing raised"

            seen = set(attempt() for _ in range(50))
            gc.collect()
            before = len(gc.get_objects())
            for _ in range(500):
                attempt()
            gc.collect()
            print("RAISED %s" % sorted(seen))
            print("GROWTH %d" % (len(gc.get_objects()) - before))
            """), root)
        self.assertEqual(rc, 0, err)
        # Python 2 makes its entry without running a frame: no trace function runs there.
        self.assertIn(by_version("RAISED ['KeyError']", "RAISED ['ValueError<-KeyError']"), out)
        growth = int(out.split("GROWTH ")[1].split()[0])
        self.assertLess(growth, 50, out)


if __name__ == "__main__":
    unittest.main()
