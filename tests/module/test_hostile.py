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
SEED = int(os.environ.get("JOS_HOSTILE_SEED", "20261230"))


class Hostile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service(key=harness.KEY).start()
        box.jos.TMDB_URL_BASE = cls.service.base()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def test_seeded_hostile_calls(self):
        files = harness.tree(box.root)
        progress = None
        if CALLS >= 10000:
            def progress(index, tally):
                sys.stderr.write("hostile: %d of %d\n" % (index, CALLS))
        tally = hostile.run(box, self.service, SEED, CALLS, progress)
        sys.stderr.write("hostile: seed %d: %s\n" % (SEED, tally))
        self.assertEqual(tally.calls, CALLS)
        # The operations reached their contained diagnostic lines and raised.
        self.assertGreater(tally.contained_lines, 0)
        self.assertTrue(tally.raised)
        self.assertEqual(harness.tree(box.root), files, "an operation changed the box's files")
        # The module is still whole: a screen lists the catalogue's titles.
        box.new_session()
        screen, printed = box.open(550, "Ref")
        self.assertEqual(len(screen.mList), 6, printed)


if __name__ == "__main__":
    unittest.main()
