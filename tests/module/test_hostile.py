"""Hostile arguments, screen state, settings and host names against every
operation: each call ends in a Python exception or the module's contained
diagnostic line, never a crash, and the interpreter stays usable. The number
of calls comes from JOS_HOSTILE_CALLS (the deep run makes 100,000)."""
import os
import sys
import unittest

import harness
import hostile

box = harness.Box()
from service import Service  # noqa: E402

CALLS = int(os.environ.get("JOS_HOSTILE_CALLS", "2000"))
LOADS = int(os.environ.get("JOS_HOSTILE_LOADS", str(max(20, CALLS // 500))))
SEED = int(os.environ.get("JOS_HOSTILE_SEED", "20261230"))
# The same kinds of case with every retrieval waiting in the main loop: a
# sequence of its own, so that the one above stays as it is.
BACKGROUND_SEED = int(os.environ.get("JOS_HOSTILE_BACKGROUND_SEED", "20270104"))
# (Each such case waits for a real worker in real time: a twentieth as many.)
BACKGROUND_CALLS = int(os.environ.get("JOS_HOSTILE_BACKGROUND_CALLS", str(max(200, CALLS // 20))))


class Hostile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service(key=harness.KEY).start()
        box.jos.TMDB_URL_BASE = cls.service.base()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def test_seeded_hostile_calls(self):
        self.run_seeded(SEED, CALLS, False)

    def test_seeded_hostile_calls_waiting_in_the_main_loop(self):
        self.run_seeded(BACKGROUND_SEED, BACKGROUND_CALLS, True)

    def run_seeded(self, seed, calls, background):
        files = harness.tree(box.root)
        progress = None
        if calls >= 10000:
            def progress(index, tally):
                sys.stderr.write("hostile: %d of %d\n" % (index, calls))
        tally = hostile.run(box, self.service, seed, calls, progress, background)
        sys.stderr.write("hostile: seed %d%s: %s\n" % (seed, " (background)" if background else "", tally))
        self.assertEqual(tally.calls, calls)
        if background:
            self.assertGreater(tally.waits, 0)
        # The operations reached their contained diagnostic lines and raised.
        self.assertGreater(tally.contained_lines, 0)
        self.assertTrue(tally.raised)
        self.assertEqual(harness.tree(box.root), files, "an operation changed the box's files")
        # The module is still whole: a screen lists the catalogue's titles.
        box.new_session()
        screen, printed = box.open(550, "Ref")
        self.assertEqual(len(screen.mList), 6, (printed, self.service.requests[-3:], self.service.authorizations[-3:]))


# An import hook that, at the import it was told to disturb, changes the
# namespace of the module being loaded: its __package__, the names already
# bound, its builtins, or the hook itself.
LOAD_CASE = """
import random, sys
builtins = sys.modules["__builtin__" if sys.version_info[0] < 3 else "builtins"]
rng = random.Random(%d)
real = builtins.__import__
state = {"count": 0, "at": rng.randint(1, 22)}
def make():
    def hook(name, globals=None, locals=None, fromlist=(), level=0):
        if globals is not None and globals.get("__name__", "").endswith("jos"):
            state["count"] += 1
            if state["count"] == state["at"]:
                how = rng.choice(["package", "drop package", "pop", "clear", "builtins", "unhook", "fail"])
                if how == "package" and "__package__" in globals:
                    globals["__package__"] = "".join(list(globals["__package__"] or ""))
                elif how == "drop package":
                    globals.pop("__package__", None)
                elif how == "pop":
                    names = [k for k in globals if not k.startswith("__")]
                    if names:
                        del globals[rng.choice(names)]
                elif how == "clear":
                    globals.clear()
                elif how == "builtins":
                    globals["__builtins__"] = dict(vars(builtins))
                elif how == "unhook":
                    builtins.__import__ = real
                else:
                    raise ImportError("hook refused %%s" %% name)
                junk = [("#" * 40 + str(i))[:40] for i in range(200)]
        return real(name, globals, locals, fromlist, level)
    return hook
builtins.__import__ = make()
from Plugins.Extensions.Vidrel import jos
"""


class HostileLoads(unittest.TestCase):
    def test_loads_whose_namespace_changes_under_them(self):
        root = harness.make_root()
        try:
            for case in range(LOADS):
                code, out, err = harness.run_fresh(LOAD_CASE % (SEED + case), root)
                # A load ends in the module or in a Python error, never a crash.
                self.assertIn(code, (0, 1), "load case %d: exit %d\n%s" % (case, code, err[-2000:]))
                if code == 1:
                    self.assertIn("Traceback", err, "load case %d" % case)
        finally:
            import shutil
            shutil.rmtree(root, True)


if __name__ == "__main__":
    unittest.main()
