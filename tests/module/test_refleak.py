"""No reference leaks: every operation run many times on its success path and
on each failure path, with the live objects, the interpreter's allocated
blocks (Python 3) and the reference counts of the objects passed in counted
before and after. Then screens opened, run and closed in the stand-in host,
with the resident memory at each quarter of the run.

JOS_REFLEAK_RUNS sets the runs per path (the deep run: 10,000) and
JOS_LIFECYCLE_SCREENS the screens (the deep run: 10,000)."""
import gc
import os
import sys
import unittest

import harness
from harness import COVER, BACKDROP

box = harness.Box({COVER: harness.jpeg(20, 30), BACKDROP: harness.jpeg(64, 36)})
jos = box.jos
import enigma  # noqa: E402

RUNS = int(os.environ.get("JOS_REFLEAK_RUNS", "1000"))
SCREENS = int(os.environ.get("JOS_LIFECYCLE_SCREENS", "300"))
WARM_UP = 50


class Quiet(object):
    def write(self, text):
        if harness.KEY in text:
            raise AssertionError("the key printed: %r" % text)

    def flush(self):
        pass


class Canned(object):
    """urlopen2 and json stand-ins that answer at once with a given reply."""

    def __init__(self, data=None, error=None):
        self.data, self.error = data, error

    def __call__(self, url, timeout=None):
        if self.error is not None:
            # A new error each time: raising one instance again and again
            # would lengthen its own traceback.
            raise type(self.error)(*self.error.args)
        return self

    def read(self):
        return b"{}"

    def loads(self, body):
        return self.data


def allocated():
    return sys.getallocatedblocks() if hasattr(sys, "getallocatedblocks") else 0


class Counts(object):
    def __init__(self, watched):
        gc.collect()
        self.objects = len(gc.get_objects())
        self.blocks = allocated()
        self.refs = [sys.getrefcount(o) for o in watched]


class Paths(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = harness.ServiceProcess()
        cls.refusing = harness.ServiceProcess(key="not-the-key")  # answers 401
        jos.TMDB_URL_BASE = cls.service.base

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.refusing.stop()

    def setUp(self):
        self.session = box.new_session()
        self.saved = dict(jos.__dict__)
        self.stdout, sys.stdout = sys.stdout, Quiet()

    def tearDown(self):
        sys.stdout = self.stdout
        for name in set(jos.__dict__) - set(self.saved):
            del jos.__dict__[name]
        jos.__dict__.update(self.saved)

    def assert_no_growth(self, name, run, watched=(), runs=RUNS):
        for _ in range(WARM_UP):
            run()
        # A leak grows in every window of runs. The interpreter's own caches
        # (types' method caches, the import system's, the XML parser's) fill
        # in the first thousands and then stop: a later window may show that.
        # A request on a thread of its own settles slower (its allocator's
        # pools: 439, 197, 103, 46 blocks in four windows of 1,000 failed
        # requests), so there are five windows; a leak of one block a run
        # still grows by a thousand in each.
        slack = 20 + runs // 20
        for window in range(5):
            before = Counts(watched)
            for _ in range(runs):
                run()
            after = Counts(watched)
            grown = (after.objects - before.objects, after.blocks - before.blocks)
            if max(grown) <= slack:
                break
        self.assertLessEqual(grown[0], slack, "%s: live objects grew in every window" % name)
        self.assertLessEqual(grown[1], slack, "%s: allocated blocks grew in every window" % name)
        # References to what the path was given never change.
        for o, was, now in zip(watched, before.refs, after.refs):
            self.assertEqual(now, was, "%s: references to %r went from %d to %d" % (name, o, was, now))

    def screen(self, *args):
        """A screen laid out by the session (its retrieval not yet run)."""
        return self.session.instantiateDialog(jos.VidrelJos, *(args or ("550", "Ref")))

    def forget(self, *screens):
        """Drops what the stand-in host keeps of each run: the session's
        dialogs, the message history, the timers, the service's log."""
        del self.session.dialogs[:]
        for s in screens:
            dialog = getattr(s, "cacheDialog", None)
            if hasattr(dialog, "history"):
                del dialog.history[:]
                del dialog.hideTimer.starts[:]
            for name in ("timer", "timer2"):
                if hasattr(getattr(s, name, None), "starts"):
                    del getattr(s, name).starts[:]
        enigma.mainloop.__init__()

    def then_forget(self, run, *screens):
        def both():
            run()
            self.forget(*screens)
        return both

    def test_construction(self):
        session, tid, title, kind = self.session, "550", "Ref", "tv"

        def bad_id():
            class Bad(object):
                def __str__(self):
                    raise ValueError("no text")
            return Bad()
        bad = bad_id()
        cases = [
            ("constructed", lambda: jos.VidrelJos(session, tid, title, kind)),
            ("constructed with keywords", lambda: jos.VidrelJos(session, tmbdID=tid, mTitle=title)),
            ("empty id closes", lambda: jos.VidrelJos(session, "", title)),
            ("missing argument", lambda: expect(TypeError, jos.VidrelJos, session)),
            ("unknown keyword", lambda: expect(TypeError, jos.VidrelJos, session, tid, nope=1)),
            ("too many", lambda: expect(TypeError, jos.VidrelJos, session, tid, title, kind, 5)),
            ("id without text", lambda: expect(ValueError, jos.VidrelJos, session, bad)),
            ("session without instantiateDialog", lambda: expect(AttributeError, jos.VidrelJos, object(), tid)),
        ]
        for name, run in cases:
            self.assert_no_growth(name, self.then_forget(run), [session, tid, title, kind, bad])

    def test_start_up_and_artwork(self):
        screen = self.screen()
        no_dialog = self.screen()
        no_dialog.cacheDialog = object()
        no_widget = self.screen()
        del no_widget["mCover"], no_widget["mBackdrop"], no_widget["mList"]

        def layout(s):
            return self.then_forget(s.layoutFinished, s)
        cases = [
            ("layoutFinished", layout(screen), [screen]),
            ("layoutFinished without a dialog", layout(no_dialog), [no_dialog]),
            ("setCover", screen.setCover, [screen]),
            ("setBackdrop", screen.setBackdrop, [screen]),
            ("clearList", screen.clearList, [screen]),
            ("setCover without its widget", lambda: expect(KeyError, no_widget.setCover), [no_widget]),
            ("setBackdrop without its widget", lambda: expect(KeyError, no_widget.setBackdrop), [no_widget]),
            ("clearList without its widget", lambda: expect(KeyError, no_widget.clearList), [no_widget]),
        ]
        for name, run, watched in cases:
            self.assert_no_growth(name, run, watched)
        box.put({COVER: None, BACKDROP: None})
        try:
            self.assert_no_growth("setCover from the placeholder", screen.setCover, [screen])
            self.assert_no_growth("setBackdrop with no file", screen.setBackdrop, [screen])
        finally:
            box.put({COVER: harness.jpeg(20, 30), BACKDROP: harness.jpeg(64, 36)})

    def test_retrieval(self):
        screen = self.screen()
        titles = [u"Alpha", u"L\xe9on", u"Beta"]
        good = {"results": [{"title": t} for t in titles]}
        broken = {"results": [{"title": u"Alpha"}, {"name": u"no title"}]}
        closing = self.screen()
        closing.close = lambda *args: None

        def parse(s, data=None, error=None, real=False):
            canned = Canned(data, error)

            def run():
                del s.mList[:]
                if not real:
                    jos.urlopen2, jos.json = canned, canned
                s.ParsirajPodatke()
                self.forget(s)
            return run
        cases = [
            ("listed", parse(screen, good), [screen] + titles),
            ("listing fails and closes", parse(closing, broken), [closing]),
            ("results not a list", parse(closing, {"results": 7}), [closing]),
            ("request fails", parse(screen, error=IOError("refused")), [screen]),
            ("reply not JSON", self.not_json(screen), [screen]),
        ]
        for name, run, watched in cases:
            self.assert_no_growth(name, run, watched)

        # The language asked for: a tag, the host's menu language, a host that has none to give
        # (its line printed once), and a value that fails the retrieval.
        import Components.Language

        class Failing(object):
            def getLanguage(self):
                raise RuntimeError("no language yet")

        def speaking(language, run, host=None):
            def both():
                jos.TMDB_LANGUAGE = language
                saved, Components.Language.language = Components.Language.language, host or Components.Language.language
                try:
                    run()
                finally:
                    Components.Language.language = saved
            return both
        failing = Failing()
        for name, run, watched in [
                ("a language", speaking("pt-BR", parse(screen, good)), [screen]),
                ("the menu language", speaking("auto", parse(screen, good)), [screen, Components.Language.language]),
                ("no menu language", speaking("auto", parse(screen, good), failing), [screen, failing]),
                ("a bad language", speaking("de_DE", parse(screen, good)), [screen])]:
            self.assert_no_growth(name, run, watched)
        jos.__dict__.update(self.saved)
        # Over real HTTP: a listed reply and an error status.
        real = parse(screen, real=True)
        self.assert_no_growth("listed over HTTP", real, [screen], runs=min(RUNS, 2000))

        jos.TMDB_URL_BASE = self.refusing.base
        # An error status is a failed request: the error body is not kept as the data.
        self.assert_no_growth("HTTP 401", parse(closing, real=True), [closing], runs=min(RUNS, 2000))
        self.assertNotIn("status_code", closing.data)

    def not_json(self, screen):
        def urlopen2(url, timeout=None):
            return Canned()

        def run():
            jos.urlopen2, jos.json = urlopen2, self.saved["json"]
            screen.ParsirajPodatke()
            self.forget(screen)
        return run

    def test_hand_over_and_credits(self):
        screen = self.screen()
        screen.mList[:] = ["line one", "line two"]
        empty = self.screen()
        no_dialog = self.screen()
        no_dialog.mList[:] = ["line"]
        no_dialog.cacheDialog = object()
        no_cur = self.screen()

        def ok(s):
            return self.then_forget(s.key_ok, s)

        def hand_over():
            session = box.new_session()
            s = jos.VidrelJos(session, "550", "Ref")
            s.cur = "line one"
            s.key_ok1()
            session.current_dialog.close()
            box.run()
        cases = [
            ("key_ok", ok(screen), [screen]),
            ("key_ok on an empty list", ok(empty), [empty]),
            ("key_ok without a dialog", ok(no_dialog), [no_dialog]),
            ("key_ok1 hands over", hand_over, []),
            ("key_ok1 without cur", no_cur.key_ok1, [no_cur]),
            ("credit", self.then_forget(screen.credit, screen), [screen]),
            ("credit without a dialog", self.then_forget(no_dialog.credit, no_dialog), [no_dialog]),
            ("wrong arguments", lambda: expect(TypeError, screen.credit, 1), [screen]),
        ]
        for name, run, watched in cases:
            self.assert_no_growth(name, run, watched)


def expect(error, func, *args, **kwargs):
    try:
        func(*args, **kwargs)
    except error:
        return
    raise AssertionError("%s did not raise %s" % (func, error.__name__))


class Lifecycle(unittest.TestCase):
    def test_screens_opened_run_and_closed(self):
        service = harness.ServiceProcess()
        self.addCleanup(service.stop)
        saved_base = jos.TMDB_URL_BASE
        jos.TMDB_URL_BASE = service.base
        self.addCleanup(setattr, jos, "TMDB_URL_BASE", saved_base)

        def cycle():
            session = box.new_session()
            screen = session.open(jos.VidrelJos, 550, "The Night Shift Club")
            box.run()
            self.assertEqual(len(screen.mList), 6)
            session.keyPress("cancel")
            box.run()
            self.assertIsNone(session.current_dialog)

        for _ in range(1000):  # the interpreter's caches and pools fill first
            cycle()
        gc.collect()
        objects = len(gc.get_objects())
        marks = [harness.resident_kb()]
        for quarter in range(4):
            for _ in range(SCREENS // 4):
                cycle()
            gc.collect()
            marks.append(harness.resident_kb())
        quarters = [b - a for a, b in zip(marks, marks[1:])]
        sys.stderr.write("lifecycle: %d screens: resident %+d kB (quarters %s kB), live objects %+d\n" % (
            SCREENS // 4 * 4, marks[-1] - marks[0], ", ".join("%+d" % q for q in quarters),
            len(gc.get_objects()) - objects))
        # A leak grows the resident memory in every quarter. Over the first
        # few thousand screens the allocators also settle, in one or two
        # steps of up to some 1.1 MB at no fixed place, and the curve is flat
        # after (30,000 screens measured): so the two quarters that grew
        # least are judged. At the deep run's 2,500 screens a quarter, a
        # leak of 50 bytes a screen fails it. The sanitizer holds freed
        # memory back on purpose. Under qemu-user the emulator keeps memory
        # of every thread that has ended (a plain loop of 300
        # threading.Thread start/join grows by 51 MB there, by nothing
        # natively).
        if not harness.SANITIZER_PRELOAD and os.environ.get("JOS_EMULATED") != "1":
            self.assertLess(sorted(quarters)[1], 128, "resident memory grew in three quarters or more: %s kB"
                            % quarters)
        self.assertLessEqual(len(gc.get_objects()) - objects, 10)


if __name__ == "__main__":
    unittest.main()
