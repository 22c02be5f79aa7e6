"""The retrieval in the background (TMDB_BACKGROUND): the timer's call
returns at once, the host's main loop goes on meanwhile, and the outcome is
listed, or told, from the loop on the user-interface thread; a close during
the wait lets the request go; several screens wait at once within the
workers' bound; a host without socket notifiers waits in the foreground."""
import gc
import os
import sys
import threading
import time
import unittest
import weakref

import harness
from harness import PY3
from test_retrieval import Retrieval, W, B, box, jos, patched_setting, P, count
import test_replies
from test_replies import TIMED_OUT, SLACK, retrievals
from test_worker import MAX_WORKERS, Stuck, settle, by_name, FreshInterpreter, FORKS, Interrupting

enigma = box.enigma
LOADED = "Similar titles could not be loaded."
WAITING = "Please wait a moment..."


class Reply(object):
    """A reply of urlopen2's kind, in memory."""

    def __init__(self, *titles):
        self.titles = titles

    def read(self):
        import json
        return json.dumps({"results": [{"title": t} for t in self.titles]}).encode("ascii")

    def close(self):
        pass


def slow(seconds, by_id=None):
    """An urlopen2 that answers after seconds, with the titles by_id gives
    for the address's id (A and B by default)."""
    def urlopen2(url, timeout=None):
        time.sleep(seconds)
        for ident, titles in (by_id or {}).items():
            if "/movie/%s/" % ident in url:
                return Reply(*titles)
        return Reply("A", "B")
    return urlopen2


class Notifiers(object):
    """Records every eSocketNotifier the host makes."""

    def __init__(self, test):
        self.made = []
        real = enigma.eSocketNotifier
        made = self.made

        class Recording(real):
            def __init__(self, *args, **kwargs):
                real.__init__(self, *args, **kwargs)
                made.append(self)

        enigma.eSocketNotifier = Recording
        test.addCleanup(setattr, enigma, "eSocketNotifier", real)


class InBackground(Retrieval):
    def setUp(self):
        Retrieval.setUp(self)
        saved = jos.TMDB_BACKGROUND
        jos.TMDB_BACKGROUND = True
        self.addCleanup(setattr, jos, "TMDB_BACKGROUND", saved)
        self.addCleanup(settle, lambda: retrievals() <= 1)
        self.notifiers = Notifiers(self)

    def start(self, *args):
        """Opens the screen and runs the loop until the retrieval has started
        its wait (the timer's call has returned)."""
        with harness.Capture() as out:
            screen = self.session.open(jos.VidrelJos, *args)
            made = len(self.notifiers.made)
            enigma.mainloop.run_until(lambda: len(self.notifiers.made) > made or screen.mList, 5)
        self.assertEqual(out.lines(), [])
        return screen

    def run_loop(self, until, seconds=5):
        return box.run_until(until, seconds)

    def dialog(self):
        return [entry[2] for entry in self.session.dialogs[-1].history if entry[0] == 3000]


class TheWait(InBackground):
    def test_the_loop_runs_on_and_the_list_comes_from_it_on_the_main_thread(self):
        ticks = []
        tick = enigma.eTimer()
        tick.callback.append(lambda: ticks.append(enigma.mainloop.clock()))
        shown_from = []
        with patched_setting("urlopen2", slow(0.4)):
            screen = self.start(550, "Ref")
            title = screen.getTitle()
            set_list = screen["mList"].setList

            def recording(lines):
                shown_from.append(threading.current_thread() is threading.main_thread() if PY3
                                  else isinstance(threading.current_thread(), threading._MainThread))
                set_list(lines)

            screen["mList"].setList = recording
            tick.start(20, False)
            # The request waits; the list and the title are as they were, the count label says it waits.
            self.assertEqual((screen.mList, screen.getTitle(), screen["subTitle"].getText()),
                             ([], title, WAITING))
            printed = self.run_loop(lambda: screen.mList)
        tick.stop()
        self.assertEqual(printed, [])
        self.assertEqual(len(self.notifiers.made), 1)
        self.assertGreaterEqual(len(ticks), 10)  # the host's timer kept firing during the 0.4 s
        self.assertEqual(shown_from, [True])
        self.assertEqual((screen.mList, screen.getTitle(), screen["subTitle"].getText()),
                         ([W + "A", W + "B"], B + "Similar - Ref", count(2)))
        self.assertFalse(self.notifiers.made[0].isRunning())

    def test_the_dialog_hides_and_keys_work_while_the_list_is_empty(self):
        with patched_setting("urlopen2", slow(1.5)):
            screen = self.start(550, "Ref")
            dialog = screen.cacheDialog
            self.run_loop(lambda: not dialog.shown)  # its own 1 s hide, while the request waits
            self.assertEqual(screen.mList, [])
            with harness.Capture():
                screen.key_ok()  # OK on the empty list does nothing
                screen.credit()  # INFO: the credits, during the wait
            self.assertTrue(dialog.shown)
            self.assertIn("TMDB", dialog["msgText"].getText())
            self.run_loop(lambda: screen.mList)
        self.assertEqual(screen.mList, [W + "A", W + "B"])

    def test_the_bound_holds_from_the_timer_and_a_late_reply_changes_nothing(self):
        stuck = Stuck()
        self.addCleanup(stuck.gate.set)
        with patched_setting("urlopen2", stuck), patched_setting("TMDB_TIMEOUT", 0.3):
            started = time.time()
            screen = self.start(550, "Ref")
            printed = self.run_loop(lambda: self.dialog())
            waited = time.time() - started
        self.assertLess(waited, 0.3 + SLACK)
        line = P + by_name("timeout") + ": no complete reply within 0.3 s"
        self.assertEqual(printed, [line])
        self.assertEqual(self.dialog(), [LOADED + "\n" + TIMED_OUT + "\n" + line[len(P):]])
        stuck.gate.set()  # the reply comes late
        self.assertTrue(settle(lambda: retrievals() <= 1))
        with harness.Capture() as out:
            enigma.mainloop.advance(200)
        self.assertEqual((out.lines(), screen.mList, len(self.dialog())), ([], [], 1))

    def test_a_close_during_the_wait_lets_the_request_go(self):
        stuck = Stuck()
        self.addCleanup(stuck.gate.set)
        with patched_setting("urlopen2", stuck):
            screen = self.start(550, "Ref")
            notifier = self.notifiers.made[-1]
            dialog = screen.cacheDialog
            with harness.Capture() as out:
                screen.close()  # EXIT
                enigma.mainloop.advance(100)
            self.assertIsNot(self.session.current_dialog, screen)
            self.assertFalse(notifier.isRunning())
            gone = weakref.ref(screen)
            del screen, notifier
            gc.collect()
            self.assertIsNone(gone())  # nothing the module keeps holds it
            stuck.gate.set()
            self.assertTrue(settle(lambda: retrievals() <= 1))
            with harness.Capture() as later:
                enigma.mainloop.advance(500)
        self.assertEqual((out.lines(), later.lines()), ([], []))
        self.assertEqual([entry for entry in dialog.history if entry[0] == 3000], [])
        # The worker let go ended; the next retrieval has one.
        with patched_setting("urlopen2", slow(0)):
            next_one = self.start(550, "Ref")
            self.run_loop(lambda: next_one.mList)

    def test_a_close_while_the_request_is_under_way_lets_it_go_before_its_body(self):
        reads = []
        called = threading.Event()

        class Body(Reply):
            def read(self):
                reads.append(1)
                return Reply.read(self)

        def urlopen2(url, timeout=None):
            called.set()
            time.sleep(0.3)
            return Body("A")

        with patched_setting("urlopen2", urlopen2):
            screen = self.start(550, "Ref")
            self.assertTrue(called.wait(5))
            with harness.Capture() as out:
                screen.close()
                enigma.mainloop.advance(100)
            self.assertTrue(settle(lambda: retrievals() == 0, 3), retrievals())
        self.assertEqual((out.lines(), reads), ([], []))

    def test_screens_wait_at_once_each_for_its_own_reply_within_the_bound(self):
        gate = threading.Event()
        self.addCleanup(gate.set)

        def urlopen2(url, timeout=None):
            gate.wait(10)
            return slow(0, dict((i, ["T%d" % i]) for i in range(1, MAX_WORKERS + 1)))(url)

        with patched_setting("urlopen2", urlopen2):
            screens = [self.start(ident, "Ref") for ident in range(1, MAX_WORKERS + 1)]
            # One more while every worker is held: it fails at once, with the time-out's words.
            extra = self.session.open(jos.VidrelJos, 99, "Ref")
            printed = self.run_loop(lambda: self.dialog())
            gate.set()
            printed += self.run_loop(lambda: all(s.mList for s in screens))
        line = P + by_name("timeout") + ": no request can start: %d earlier ones are still held up" % MAX_WORKERS
        self.assertEqual(printed, [line])
        self.assertEqual(self.dialog(), [LOADED + "\n" + TIMED_OUT + "\n" + line[len(P):]])
        self.assertEqual([s.mList for s in screens], [[W + "T%d" % i] for i in range(1, MAX_WORKERS + 1)])
        self.assertEqual(extra.mList, [])

    def test_a_host_without_notifiers_waits_in_the_foreground(self):
        real = enigma.eSocketNotifier
        del enigma.eSocketNotifier
        self.addCleanup(setattr, enigma, "eSocketNotifier", real)
        with patched_setting("urlopen2", slow(0.1)):
            screen, printed = self.open(550, "Ref")
        self.assertEqual(printed, [P + "the background retrieval is not available here (the host's enigma has no "
                                   "eSocketNotifier): the request is waited for in the foreground"])
        self.assertEqual(screen.mList, [W + "A", W + "B"])

    def test_an_interrupt_while_the_request_is_let_go_at_the_bound_goes_on(self):
        gate = threading.Event()
        self.addCleanup(gate.set)
        with patched_setting("TMDB_TIMEOUT", 0.3), \
                patched_setting("urlopen2", lambda url, timeout=None: Interrupting(gate)):
            screen = self.start(550, "Ref")
            notifier = self.notifiers.made[-1]
            with harness.Capture() as out:
                self.assertRaises(KeyboardInterrupt, self.run_loop, lambda: False, 5)
        self.assertEqual((out.lines(), self.dialog(), screen.mList), ([], [], []))
        self.assertFalse(notifier.isRunning())
        gate.set()
        self.assertTrue(settle(lambda: retrievals() <= 1))

    def test_an_interrupt_while_a_failed_set_up_lets_the_request_go_goes_on(self):
        # The screen's onClose refuses the wait's callable once the request is under way: the
        # request is let go, and the interrupt that lands in its reply then goes on, not the
        # ordinary failure.
        gate, called = threading.Event(), threading.Event()
        self.addCleanup(gate.set)

        def urlopen2(url, timeout=None):
            called.set()
            return Interrupting(gate)

        class Refusing(list):
            def append(self, func):
                called.wait(5)
                time.sleep(0.2)  # the reply is in the job by now
                raise RuntimeError("onClose is full")

        with patched_setting("urlopen2", urlopen2):
            with harness.Capture() as out:
                screen = self.session.open(jos.VidrelJos, 550, "Ref")
                screen.onClose = Refusing()
                self.assertRaises(KeyboardInterrupt, enigma.mainloop.advance, 200)
        self.assertEqual((out.lines(), self.dialog()), ([], []))
        gate.set()
        self.assertTrue(settle(lambda: retrievals() <= 1))

    def test_a_host_call_that_fails_after_it_ended_the_wait_changes_nothing_more(self):
        import select
        real = enigma.eSocketNotifier

        class Eager(list):
            def __init__(self, fd):
                list.__init__(self)
                self.fd = fd

            def append(self, func):
                list.append(self, func)
                select.select([self.fd], [], [], 5)
                func(select.POLLIN)
                raise RuntimeError("append failed after it called")

        class Notifier(real):
            def __init__(self, fd, requested, *args):
                real.__init__(self, fd, requested, *args)
                self.callback = Eager(fd)

        enigma.eSocketNotifier = Notifier
        with patched_setting("urlopen2", lambda url, timeout=None: Reply("A", "B")):
            with harness.Capture() as out:
                screen = self.session.open(jos.VidrelJos, 550, "Ref")
                enigma.mainloop.advance(200)
        self.assertEqual((out.lines(), self.dialog(), screen.mList), ([], [], [W + "A", W + "B"]))
        self.assertEqual(screen["subTitle"].getText(), count(2))

    def test_a_line_the_output_refuses_stops_no_foreground_wait(self):
        real = enigma.eSocketNotifier
        del enigma.eSocketNotifier
        self.addCleanup(setattr, enigma, "eSocketNotifier", real)

        class Refusing(object):
            def write(self, text):
                raise IOError("no room left")

            def flush(self):
                pass

        with patched_setting("urlopen2", slow(0.1)):
            saved, sys.stdout = sys.stdout, Refusing()
            try:
                screen = self.session.open(jos.VidrelJos, 550, "Ref")
                box.run()
            finally:
                sys.stdout = saved
        self.assertEqual(screen.mList, [W + "A", W + "B"])
        self.assertEqual(screen["subTitle"].getText(), count(2))

    def test_the_setting_off_waits_as_before(self):
        jos.TMDB_BACKGROUND = False
        with patched_setting("urlopen2", slow(0.1)):
            screen, printed = self.open(550, "Ref")
        self.assertEqual((printed, screen.mList, self.notifiers.made), ([], [W + "A", W + "B"], []))


class CountLabel(InBackground):
    """The count label while the request waits and after: the translated
    "Please wait a moment...", then the count when the list is set, or ""
    again (the label as it was before the wait) when no count comes; with
    the setting off, the count alone, as ever."""

    def setUp(self):
        InBackground.setUp(self)
        self.texts = []  # (label, text) of every Label.setText
        label_class = jos.Label
        real = vars(label_class)["setText"]
        texts = self.texts

        def setText(label, text):
            texts.append((label, text))
            return real(label, text)

        label_class.setText = setText
        self.addCleanup(setattr, label_class, "setText", real)
        saved = jos._
        jos._ = lambda text: "<%s>" % text
        self.addCleanup(setattr, jos, "_", saved)

    def given(self, label):
        return [text for which, text in self.texts if which is label]

    def count(self, n):
        return "%s<Count>: %s%d" % (B, W, n)

    def test_the_wait_and_what_follows_it(self):
        def failing(url, timeout=None):
            time.sleep(0.2)
            raise IOError("no way")

        def no_results(url, timeout=None):
            time.sleep(0.2)
            return reply_holding({"status_code": 34})

        def no_title(title):
            raise ValueError("no title")

        for name, urlopen2, after_start, final, lines in [
                ("listed", slow(0.2), None, self.count(2), 0),
                ("the request fails", failing, None, "", 1),
                ("a reply without results closes the screen", no_results, None, self.count(0), 0),
                ("a later step fails", slow(0.2), no_title, "", 1)]:
            del self.texts[:]
            with patched_setting("urlopen2", urlopen2):
                screen = self.start(550, "Ref")
                label = screen["subTitle"]
                during = label.getText()
                if after_start is not None:
                    screen.setTitle = after_start
                printed = self.run_loop(lambda: self.given(label)[-1:] == [final])
            self.assertEqual(during, "<" + WAITING + ">", name)
            self.assertEqual(self.given(label), ["<" + WAITING + ">", final], name)
            self.assertEqual(len(printed), lines, (name, printed))
            if after_start is not None:
                self.assertEqual(printed, [P + "ValueError: no title"], name)

    def test_the_setting_off_shows_the_count_alone(self):
        jos.TMDB_BACKGROUND = False
        with patched_setting("urlopen2", slow(0.1)):
            screen, printed = self.open(550, "Ref")
        self.assertEqual((printed, self.given(screen["subTitle"])), ([], [self.count(2)]))


def reply_holding(document):
    """A reply of urlopen2's kind holding the JSON document."""
    import json

    class Whole(Reply):
        def read(self):
            return json.dumps(document).encode("ascii")

    return Whole()


class Kinds(test_replies.KindTable):
    """Every kind of failure, and those that succeed, in the background: the
    same screen, dialog and diagnostic line as the wait in the foreground."""

    def setUp(self):
        test_replies.KindTable.setUp(self)
        saved = jos.TMDB_BACKGROUND
        jos.TMDB_BACKGROUND = True
        self.addCleanup(setattr, jos, "TMDB_BACKGROUND", saved)
        self.notifiers = Notifiers(self)

    def open(self, *args):
        made = len(self.notifiers.made)
        result = test_replies.KindTable.open(self, *args)
        if jos.TMDB_URL_BASE is not None:
            self.assertEqual(len(self.notifiers.made), made + 1)  # it did wait in the background
        return result

    def test_kinds(self):
        self.maxDiff = None
        self.run_table(with_name_server=False)


EXIT_WHILE_WAITING = """
def urlopen2(url, timeout=None):
    time.sleep(2)
    raise IOError("late")
jos.urlopen2 = urlopen2
jos.TMDB_BACKGROUND = True
jos.TMDB_TIMEOUT = 1
screen = Session().open(jos.VidrelJos, 550, "Ref")
enigma.mainloop.advance(100)
print("EXITING %d" % len(screen.mList))
sys.stdout.flush()
"""

FORKED_WHILE_WAITING = """
import json
class Reply(object):
    def read(self):
        return json.dumps({"results": [{"title": "A"}, {"title": "B"}]}).encode("ascii")
    def close(self):
        pass
def urlopen2(url, timeout=None):
    time.sleep(0.5)
    return Reply()
jos.urlopen2 = urlopen2
jos.TMDB_BACKGROUND = True
session = Session()
screen = session.open(jos.VidrelJos, 550, "Ref")
enigma.mainloop.advance(100)  # the parent's request waits
pid = os.fork()
if pid == 0:
    # The child has the parent's screen and loop, not its worker: its own retrievals work.
    jos.urlopen2 = lambda url, timeout=None: Reply()
    other = session.open(jos.VidrelJos, 551, "Ref")
    enigma.mainloop.run_until(lambda: other.mList, 5)
    jos.TMDB_BACKGROUND = False
    third = session.open(jos.VidrelJos, 552, "Ref")
    enigma.mainloop.run_until_idle()
    os._exit(0 if len(other.mList) == 2 and len(third.mList) == 2 else 3)
_, status = os.waitpid(pid, 0)
enigma.mainloop.run_until(lambda: screen.mList, 5)
print("FORKED %d %d" % (status, len(screen.mList)))
"""


# Host objects that conclude the wait while it is being set up: a notifier
# that hands a readiness already there to the callable it connects, or a
# timer whose start runs a pass of the loop, after which the screen's
# onClose refuses the callable. Each set-up must stop once the wait is over.
CONCLUDED_DURING_THE_SET_UP = """
import json, select
class Reply(object):
    def read(self):
        return json.dumps({"results": [{"title": "A"}, {"title": "B"}]}).encode("ascii")
    def close(self):
        pass
jos.urlopen2 = lambda url, timeout=None: Reply()
jos.TMDB_BACKGROUND = True
RealNotifier, RealTimer = enigma.eSocketNotifier, enigma.eTimer
made = []
def ready(fd):
    select.select([fd], [], [], 5)
class Eager(list):
    def __init__(self, fd):
        list.__init__(self)
        self.fd = fd
    def append(self, func):
        list.append(self, func)
        ready(self.fd)
        func(select.POLLIN)
class Notifier(RealNotifier):
    def __init__(self, fd, requested, *args):
        RealNotifier.__init__(self, fd, requested, *args)
        made.append(self)
        if %(eager)r:
            self.callback = Eager(fd)
class Timer(RealTimer):
    def start(self, ms, once=False):
        RealTimer.start(self, ms, once)
        if made and not %(eager)r:
            ready(made[-1].getFD())
            enigma.mainloop.run_pass()
class Refusing(list):
    def append(self, func):
        raise RuntimeError("onClose is full")
enigma.eSocketNotifier, enigma.eTimer = Notifier, Timer
jos.eTimer = Timer
session = Session()
screen = session.open(jos.VidrelJos, 550, "Ref")
if not %(eager)r:
    screen.onClose = Refusing()
enigma.mainloop.advance(100)
enigma.mainloop.run_until_idle()
print("LISTED %%d %%s" %% (len(screen.mList), [n.isRunning() for n in made]))
sys.stdout.flush()
"""


class Process(FreshInterpreter):
    def test_a_wait_concluded_during_its_set_up_goes_no_further(self):
        for eager in (True, False):
            rc, out, err = self.run_script(CONCLUDED_DURING_THE_SET_UP % {"eager": eager})
            self.assertEqual((rc, err), (0, ""), (eager, out))
            self.assertEqual(out.splitlines()[-1], "LISTED 2 [False]", eager)

    def test_exit_while_a_background_request_waits_is_clean(self):
        rc, out, err = self.run_script(EXIT_WHILE_WAITING)
        self.assertEqual((rc, err), (0, ""), out)
        self.assertEqual(out.splitlines()[-1], "EXITING 0")

    @FORKS
    def test_a_fork_while_a_background_request_waits(self):
        rc, out, err = self.run_forking(FORKED_WHILE_WAITING)
        self.assertEqual((rc, err), (0, ""), out)
        self.assertEqual(out.splitlines()[-1], "FORKED 0 2")


if __name__ == "__main__":
    unittest.main()
