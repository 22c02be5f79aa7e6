"""Python code that reaches the module through its odd doors: a keyword dict
emptied while it is parsed, type names that are no text, the module's own
types changed from Python, a metaclass that calls a method while the class
is made, a broken imaging library, a module imported anew, a request that
changes the key, and interrupts or exit requests raised while an error is
reported. None of them crashes the interpreter, and no interrupt is lost.

Each case runs in a fresh interpreter, so that a crash is a failed case
(its signal is reported), not the end of the suite."""
import os
import shutil
import sys
import tempfile
import textwrap
import unittest

import harness
from harness import KEY, by_version, PY3

PRELUDE = """
import os, sys, enigma
from StartEnigma import Session
enigma.mainloop.strict = False
def done(**facts):
    sys.stdout = sys.__stdout__
    print("RESULT " + repr(sorted(facts.items())))
class Lines(object):
    def __init__(self):
        self.lines = []
    def write(self, text):
        self.lines.append(text)
    def flush(self):
        pass
def outcome_of(operation):
    # What reaches the caller of an operation: its return, or an interrupt or exit request.
    try:
        operation()
        return "returned"
    except KeyboardInterrupt:
        return "KeyboardInterrupt"
    except SystemExit as request:
        return "SystemExit %s" % request.code
def retrieve_and_read():
    # Opens the screen, lets the main loop run the retrieval, and gives what it printed.
    Session().open(jos.VidrelJos, 550, "Ref")
    out = sys.stdout = Lines()
    enigma.mainloop.run_until_idle()
    return "".join(out.lines).strip()
"""


def result(out):
    for line in out.splitlines():
        if line.startswith("RESULT "):
            return dict(eval(line[len("RESULT "):]))
    return None


# Where the method holder's type takes attributes set from Python: 3.9, which
# makes no immutable types from a PyType_Spec (Python 2's holder is a static type).
MUTABLE_HOLDER_TYPE = sys.version_info[:2] == (3, 9)

# The class's methods in the order of its body, and the two texts the body sets.
METHODS = ("__init__", "layoutFinished", "ParsirajPodatke", "setCover", "setBackdrop", "key_ok", "key_ok1",
           "clearList", "credit")
SKIN = ("skinfile", "skin")

# (name, the script after the prelude, what its RESULT must hold)
CASES = [
    ("a keyword dict emptied by a colliding key while it is parsed", """
        import ctypes
        call = ctypes.pythonapi.PyObject_Call
        call.restype = ctypes.py_object
        call.argtypes = [ctypes.py_object] * 3
        class Collides(str):
            def __hash__(self):
                return hash("mTitle")
            def __eq__(self, other):
                kwargs.clear()  # frees every value: the dict held them alone
                return False
            def __ne__(self, other):
                return True
        screen = jos.VidrelJos.__new__(jos.VidrelJos)
        kwargs = {"session": Session(), "tmbdID": "5" + "50", Collides("odd"): "x" * 3, "movieOrSeries": "t" + "v"}
        try:
            call(jos.VidrelJos.__init__, (screen,), kwargs)
            outcome = "constructed"
        except TypeError as error:
            outcome = "TypeError"
        done(outcome=outcome)
    """, {"outcome": "TypeError"}),

    ("a setting whose type's name is no text", """
        class Meta(type):
            @property
            def __name__(cls):
                return 42
        Odd = Meta("Odd", (object,), {})
        jos.TMDB_URL_BASE = Odd()
        done(line=retrieve_and_read())
    """, {"line": by_version("jos.VidrelJos.ParsirajPodatke: TypeError: TMDB_URL_BASE must be a string, not Odd",
                             "jos.VidrelJos.ParsirajPodatke: TypeError: TMDB_URL_BASE must be a string, not 42")}),

    ("a method holder made empty from Python", """
        holder = jos.VidrelJos.__dict__["key_ok"]
        kind = type(holder)
        outcome = []
        try:
            kind.__new__ = staticmethod(lambda cls: object.__new__(cls))
            empty = kind()
        except TypeError as error:
            outcome.append("not made")  # the type refuses a __new__ of Python's
        else:
            for use in (lambda: empty(1), lambda: empty.__get__(object(), object)):
                try:
                    use()
                    outcome.append("called")
                except TypeError as error:
                    outcome.append(str(error))
        done(outcome=outcome)
    """, {"outcome": ["empty 'jos.method' holder"] * 2 if MUTABLE_HOLDER_TYPE else ["not made"]}),

    ("the method holder's type changed from Python", """
        kind = type(jos.VidrelJos.__dict__["key_ok"])
        changes = [("del __get__", lambda: delattr(kind, "__get__")),
                   ("__get__", lambda: setattr(kind, "__get__", lambda self, instance, owner=None: None)),
                   ("__call__", lambda: setattr(kind, "__call__", lambda self, *args: None)),
                   ("__name__", lambda: setattr(kind, "__name__", "other")),
                   ("new name", lambda: setattr(kind, "extra", 1))]
        taken = []
        for name, change in changes:
            try:
                change()
                taken.append(name)
            except TypeError:
                pass
        try:
            screen = Session().open(jos.VidrelJos, 550, "Ref")
            opened = "bound" if screen.key_ok.__self__ is screen else "not bound"
        except TypeError as error:
            opened = "TypeError"
        done(taken=taken, opened=opened, name=kind.__name__)
    """, {"taken": [], "opened": "bound", "name": "method"} if not MUTABLE_HOLDER_TYPE else
         # What 3.9 leaves (it makes no immutable types): each change is taken, and the
         # __get__ that binds nothing leaves __init__ without its instance.
         {"taken": ["del __get__", "__get__", "__call__", "__name__", "new name"], "opened": "TypeError",
          "name": "other"}),

    ("an interrupt pending when a traceback entry is made", """
        import ctypes
        trip = ctypes.pythonapi.PyErr_SetInterrupt
        trip.restype = None  # called with the path, which it ignores
        # fileExists trips SIGINT without running a line of Python; the next step fails in C,
        # so the interrupt is handled first in the frame the module makes for its entry.
        jos.fileExists = trip
        jos.LoadPixmap = None
        screen = jos.VidrelJos.__new__(jos.VidrelJos)
        seen = []
        for _ in range(20):
            try:
                try:
                    screen.setCover()
                except TypeError:
                    seen.append("TypeError")
                    for _ in range(1000):  # Python 2 handles it at its next line
                        pass
            except KeyboardInterrupt:
                seen.append("KeyboardInterrupt")
        done(interrupts=seen.count("KeyboardInterrupt"))
    """, {"interrupts": 20}),

    ("an interrupt from the dialog that shows a failure", """
        class Dialog(object):
            def start(self, ms, title, message, kind):
                if ms == 3000:
                    raise KeyboardInterrupt
        jos.TMDB_URL_BASE = None
        screen = Session().open(jos.VidrelJos, 550, "Ref")
        screen.cacheDialog = Dialog()
        done(outcome=outcome_of(screen.ParsirajPodatke))
    """, {"outcome": "KeyboardInterrupt"}),

    ("an interrupt from str() of the error being reported", """
        class Odd(Exception):
            def __str__(self):
                raise KeyboardInterrupt
        def urlopen2(url, timeout=None):
            raise Odd()
        jos.urlopen2 = urlopen2
        screen = Session().open(jos.VidrelJos, 550, "Ref")
        done(outcome=outcome_of(screen.ParsirajPodatke))
    """, {"outcome": "KeyboardInterrupt"}),

    ("an exit request from writing the diagnostic line", """
        class Out(object):
            def write(self, text):
                raise SystemExit(7)
            def flush(self):
                pass
        jos.TMDB_URL_BASE = None
        screen = Session().open(jos.VidrelJos, 550, "Ref")
        sys.stdout = Out()
        done(outcome=outcome_of(screen.ParsirajPodatke))
    """, {"outcome": "SystemExit 7"}),


    ("a metaclass that calls a method while the class is made", """
        # before the load
        import Screens.Screen
        calls = []
        class Meta(type):
            def __init__(cls, name, bases, namespace):
                type.__init__(cls, name, bases, namespace)
                if name == "VidrelJos":
                    init = namespace["__init__"]
                    for method in (namespace["key_ok"], init, cls.__dict__["clearList"]):
                        try:
                            method(object(), *([None, 550] if method is init else []))
                            calls.append("called")
                        except TypeError as error:
                            calls.append(str(error))
        Screens.Screen.Screen = Meta("Screen", (Screens.Screen.Screen,), {})
        from Plugins.Extensions.Vidrel import jos
        done(loaded=jos.VidrelJos.__name__, calls=calls)
    """, {"loaded": "VidrelJos", "calls": [
        "%s() must be called with VidrelJos instance as first argument (got object instance instead)" % name
        for name in ("key_ok", "__init__", "clearList")]}),

    ("a module imported anew after del sys.modules", """
        import importlib
        jos.TMDB_URL_BASE = 5
        del sys.modules["Plugins.Extensions.Vidrel.jos"]
        fresh = importlib.import_module("Plugins.Extensions.Vidrel.jos")
        fresh.TMDB_URL_BASE = None  # the module a plugin now reaches
        done(new=fresh is not jos, line=retrieve_and_read())
    """, {"new": True, "line": "jos.VidrelJos.ParsirajPodatke: TypeError: TMDB_URL_BASE must be a string, not NoneType"}),

    ("a request that changes the key and fails quoting its address", """
        jos.apiTMDB = "another0key0for0this0request"
        def urlopen2(url, timeout=None):
            jos.apiTMDB = "changed"
            raise IOError("cannot open %s" % (url,))
        jos.urlopen2 = urlopen2
        line = retrieve_and_read()
        done(shown="another0key0for0this0request" in line, masked="api_key=****" in line)
    """, {"shown": False, "masked": True}),
]


class Faults(unittest.TestCase):
    def test_each_door(self):
        root = harness.make_root()
        self.addCleanup(shutil.rmtree, root, True)
        for name, script, expected in CASES:
            script = textwrap.dedent(script)
            if "# before the load" not in script:
                script = "from Plugins.Extensions.Vidrel import jos\n" + script
            rc, out, err = harness.run_fresh(PRELUDE + script, root)
            self.assertEqual(rc, 0, "%s: exit %s\n%s\n%s" % (name, rc, out, err[-3000:]))
            self.assertEqual(result(out), expected, "%s\n%s" % (name, err[-3000:]))
            self.assertNotIn(KEY, out + err, name)

    def test_the_class_is_made_from_a_namespace_that_holds_its_methods(self):
        # A host metaclass that records what it is given, as one that wraps or registers methods would.
        root = harness.make_root()
        self.addCleanup(shutil.rmtree, root, True)
        rc, out, err = harness.run_fresh(PRELUDE + textwrap.dedent("""
            import types
            import Screens.Screen
            given = []
            class Recording(type):
                def __new__(meta, name, bases, namespace):
                    if name == "VidrelJos":
                        given.extend(key for key in namespace if not key.startswith("__") or key == "__init__")
                    return type.__new__(meta, name, bases, namespace)
            Screens.Screen.Screen = Recording("Screen", (Screens.Screen.Screen,), {})
            from Plugins.Extensions.Vidrel import jos
            class Sub(jos.VidrelJos):
                pass
            facts = {}
            for cls in (jos.VidrelJos, Sub):
                screen = cls.__new__(cls)
                for name in METHODS:
                    bound = getattr(screen, name)
                    facts[(cls.__name__, name)] = (isinstance(bound, types.MethodType), bound.__self__ is screen,
                                                   name in jos.VidrelJos.__dict__)
            through_class = sorted(set(str(getattr(jos.VidrelJos, name)).split(" of ")[0].split(" ")[0]
                                       for name in METHODS))
            early = []
            for name in METHODS:
                try:
                    jos.VidrelJos.__dict__[name](42, *([None, 550] if name == "__init__" else []))
                except TypeError as error:
                    early.append(str(error))
            done(given=given, facts=facts, through_class=through_class, early=early)
        """).replace("METHODS", repr(METHODS)), root)
        self.assertEqual(rc, 0, "exit %s\n%s\n%s" % (rc, out, err[-3000:]))
        facts = result(out)
        expected = list(SKIN) + list(METHODS)  # the namespace after __module__, in the body's order
        self.assertEqual(facts["given"] if PY3 else sorted(facts["given"]), expected if PY3 else sorted(expected))
        for key, (is_method, bound_to_screen, in_class_dict) in sorted(facts["facts"].items()):
            self.assertEqual((is_method, bound_to_screen, in_class_dict), (True, True, True), key)
        self.assertEqual(facts["through_class"], ["<built-in"] if PY3 else ["<unbound"])
        self.assertEqual(facts["early"], [
            "%s() must be called with VidrelJos instance as first argument (got int instance instead)" % name
            for name in METHODS])

    @unittest.skipIf(not PY3, "Python 2 images have the imaging library as a top-level Image")
    def test_a_broken_imaging_library_is_not_an_absent_one(self):
        # PIL is there, and its Image fails as it does without the system's JPEG library.
        folder = tempfile.mkdtemp(prefix="vidrel-pil-")
        self.addCleanup(shutil.rmtree, folder, True)
        os.makedirs(os.path.join(folder, "PIL"))
        with open(os.path.join(folder, "PIL", "__init__.py"), "w") as f:
            f.write("")
        with open(os.path.join(folder, "PIL", "Image.py"), "w") as f:
            f.write("raise ImportError('libjpeg.so.62: cannot open shared object file: No such file or directory')\n")
        root = harness.make_root()
        self.addCleanup(shutil.rmtree, root, True)
        rc, out, err = harness.run_fresh(textwrap.dedent("""
            import sys
            sys.path.insert(0, %r)
            try:
                from Plugins.Extensions.Vidrel import jos
                print("LOADED")
            except ImportError as error:
                print("IMPORTERROR %%s" %% error)
        """ % folder), root)
        self.assertEqual(rc, 0, err)
        self.assertIn("IMPORTERROR libjpeg.so.62: cannot open shared object file", out)


if __name__ == "__main__":
    unittest.main()
