"""The stand-in host against what the real framework does: keys only through
the key map's real contexts, bound while a screen executes; the session's
order of opening and closing; the layout's callbacks; the skin reader; the
picture loader. And the screen on it: INFO reaches the credits."""
import os
import select
import unittest

import harness

box = harness.Box()
jos = box.jos
jos.TMDB_URL_BASE = "http://127.0.0.1:9/3/"
from enigma import HostCrash, eSocketNotifier, eTimer, mainloop  # noqa: E402
from Components import ActionMap as actionmap_module  # noqa: E402
from Components.ActionMap import ActionMap  # noqa: E402
from Components.Label import Label  # noqa: E402
from Screens.Screen import Screen  # noqa: E402
from Tools.LoadPixmap import LoadPixmap  # noqa: E402

FIVE = ["DirectionActions", "OkCancelActions", "ColorActions", "MenuActions", "WizardActions"]


class Plain(Screen):
    skin = """<screen name="Plain" position="0,0" size="100,100" title="Plain">
  <widget name="text" position="0,0" size="100,20" font="Regular;20" sparkle="yes" />
  <widget name="elsewhere" position="0,20" size="100,20" />
</screen>"""

    def __init__(self, session):
        Screen.__init__(self, session)
        self["text"] = Label("")
        self.pressed = []
        self["actions"] = ActionMap(["OkCancelActions"], {"ok": lambda: self.pressed.append("ok"),
                                                          "cancel": self.close}, -1)


class HostTest(unittest.TestCase):
    def setUp(self):
        self.session = box.new_session()
        del actionmap_module.REPORTS[:]


class Keys(HostTest):
    def test_info_opens_the_credits_and_no_other_key_does(self):
        screen, _ = box.open(550, "Ref")
        dialog = screen.cacheDialog
        for key in ("menu", "red", "green", "ok", "up"):
            box.call(self.session.keyPress, key)
        def credits():
            return [entry for entry in dialog.history if entry[1].startswith("Vidrel v.")]
        self.assertEqual(credits(), [])
        box.call(self.session.keyPress, "info")
        self.assertEqual(len(credits()), 1)
        # The screen's map names only actions its contexts can raise.
        self.assertEqual([r for r in actionmap_module.REPORTS if "Undefined" in r], [])

    def test_five_contexts_cannot_raise_info(self):
        credits = []
        actions = ActionMap(FIVE, {"ok": lambda: None, "cancel": lambda: None, "info": lambda: credits.append(1)}, -2)
        self.assertEqual(len(actionmap_module.REPORTS), 1)
        self.assertIn("Undefined action(s) 'info'", actionmap_module.REPORTS[0])
        actions.execBegin()
        try:
            self.assertFalse(self.session.keyPress("info"))
        finally:
            actions.execEnd()
        self.assertEqual(credits, [])

    def test_lower_priority_first_and_unhandled_keys_go_on(self):
        order = []
        first = ActionMap(["WizardActions"], {"back": lambda: order.append("first")}, -5)
        second = ActionMap(["OkCancelActions"], {"cancel": lambda: order.append("second")}, 0)
        third = ActionMap(["OkCancelActions"], {"cancel": lambda: order.append("third")}, 5)
        for m in (third, second, first):
            m.execBegin()
        try:
            self.assertTrue(self.session.keyPress("exit"))
            self.assertEqual(order, ["first"])
            first.execEnd()
            self.session.keyPress("exit")
            self.assertEqual(order, ["first", "second"])
            # A map without the action says so and lets the key go on.
            del second.actions["cancel"]
            self.session.keyPress("exit")
            self.assertEqual(order, ["first", "second", "third"])
            self.assertTrue(any("Unknown action" in r for r in actionmap_module.REPORTS))
        finally:
            for m in (first, second, third):
                m.execEnd()

    def test_keys_reach_only_the_executing_screen(self):
        below = self.session.open(Plain)
        above = self.session.open(Plain)
        self.session.keyPress("ok")
        self.assertEqual((below.pressed, above.pressed), ([], ["ok"]))
        # Closed: its keys are unbound at once, before it is destroyed.
        above.close()
        self.session.keyPress("ok")
        self.assertEqual(above.pressed, ["ok"])
        mainloop.run_until_idle()
        self.session.keyPress("ok")
        self.assertEqual(below.pressed, ["ok"])

    def test_the_list_moves_through_its_own_bindings(self):
        screen, _ = box.open(550, "Ref")
        screen["mList"].setList(["a", "b", "c"])
        self.session.keyPress("down")
        self.assertEqual(screen["mList"].getSelectionIndex(), 1)
        self.assertNotIn("down", screen["actions"].actions)


class Sessions(HostTest):
    def test_open_stops_and_hides_the_current_screen_first(self):
        below = self.session.open(Plain)
        seen = []

        class Above(Plain):
            def __init__(self, session):
                seen.append((below.execing, below.shown))
                Plain.__init__(self, session)
        self.session.open(Above)
        self.assertEqual(seen, [(False, False)])

    def test_a_layout_failure_goes_to_the_caller_of_open(self):
        class Failing(Plain):
            def __init__(self, session):
                Plain.__init__(self, session)
                self.onLayoutFinish.append(self.fail)

            def fail(self):
                raise LookupError("layout")
        self.assertRaises(LookupError, self.session.open, Failing)

    def test_only_a_bound_method_is_called_at_layout(self):
        class Lambda(Plain):
            def __init__(self, session):
                Plain.__init__(self, session)
                self.onLayoutFinish.append(lambda: None)
        self.assertRaises(TypeError, self.session.open, Lambda)

    def test_only_the_screen_on_top_can_close(self):
        below = self.session.open(Plain)
        self.session.open(Plain)
        self.assertRaises(AssertionError, self.session.close, below)

    def test_the_session_runs_doclose_a_pass_after_close(self):
        screen = self.session.open(Plain)
        label = screen["text"]
        seen = []
        screen.onHide.append(lambda: seen.append("hidden"))
        screen.onClose.append(lambda: seen.append(("closing", screen.shown, sorted(screen.keys()))))
        screen.close()
        self.assertEqual(seen, ["hidden"])  # the close hides at once; onClose waits for the pass
        destroyed = []
        label.destroy = lambda: destroyed.append(label)
        mainloop.run_pass()
        self.assertEqual(seen, ["hidden", ("closing", False, ["ScreenPath", "Title", "actions", "text"])])
        self.assertEqual((destroyed, dict(screen), vars(screen)), ([label], {}, {}))

    def test_close_hides_at_once_and_destroys_on_the_next_pass(self):
        screen = self.session.open(Plain)
        screen.close()
        self.assertEqual((screen.execing, screen.shown), (False, False))
        self.assertIn("text", screen)
        mainloop.run_until_idle()
        self.assertEqual(dict(screen), {})


class Screens(HostTest):
    def test_base_constructor_sources_and_title(self):
        screen = Screen(self.session, None, ["text"])
        self.assertEqual(sorted(screen.keys()), ["ScreenPath", "Title"])
        screen.title = "Hello"
        self.assertEqual((screen.getTitle(), screen["Title"].getText()), ("Hello", "Hello"))

    def test_skin_reader_applies_attributes_and_reports_the_rest(self):
        screen = self.session.open(Plain)
        self.assertEqual(screen["text"].instance.attributes,
                         {"position": "0,0", "size": "100,20", "font": "Regular;20"})
        self.assertTrue(any("sparkle" in r and "not implemented" in r for r in self.session.reports))
        self.assertTrue(any("elsewhere" in r for r in self.session.reports))
        self.assertRaises(TypeError, screen.applySkin, self.session.report)

    def test_the_shipped_skin_scales_from_1280x720(self):
        screen, _ = box.open(550, "Ref")
        self.assertEqual(screen.resolution, (1280, 720))
        self.assertEqual([r for r in self.session.reports if "not implemented" in r], [])


class Timers(HostTest):
    def test_a_timer_started_inside_a_long_callback_counts_from_its_start(self):
        import time
        fired = []
        later = eTimer()
        later.callback.append(lambda: fired.append(mainloop.now))
        first = eTimer()

        def blocking():
            time.sleep(0.3)  # a request that keeps the loop from running
            fired.append(("started", mainloop.clock()))
            later.start(200, True)

        first.callback.append(blocking)
        first.start(0, True)
        mainloop.advance(0)
        started_at = fired[0][1]
        self.assertGreaterEqual(started_at, 300)
        self.assertEqual(fired[1:], [])  # not yet: it waits its full 200 ms from its start
        mainloop.advance(150)
        self.assertEqual(fired[1:], [])
        mainloop.advance(100)
        self.assertEqual(len(fired), 2)
        self.assertGreaterEqual(fired[1], started_at + 200)


class Notifiers(HostTest):
    """eSocketNotifier on the loop: polled with the time to the next timer as
    its time-out, in real time, under the real core's rules."""

    def setUp(self):
        HostTest.setUp(self)
        self.read_end, self.write_end = os.pipe()
        self.addCleanup(self.close_pipe)
        mainloop.max_wall = 5.0

    def close_pipe(self):
        for fd in (self.read_end, self.write_end):
            try:
                os.close(fd)
            except OSError:
                pass

    def notifier(self, calls, read=False):
        notifier = eSocketNotifier(self.read_end, select.POLLIN)

        def ready(events):
            calls.append(events)
            if read:
                os.read(self.read_end, 1)
        notifier.callback.append(ready)
        return notifier

    def test_level_triggered_with_the_requested_events(self):
        calls = []
        notifier = self.notifier(calls)
        self.assertEqual((notifier.isRunning(), notifier.getFD(), notifier.getRequested()),
                         (True, self.read_end, select.POLLIN))
        os.write(self.write_end, b"x")
        for _ in range(3):
            mainloop.run_pass()
        self.assertEqual(calls, [1, 1, 1])  # left readable: called on every pass
        os.read(self.read_end, 1)
        mainloop.advance(30)
        self.assertEqual(calls, [1, 1, 1])
        notifier.stop()
        os.write(self.write_end, b"x")
        mainloop.advance(30)
        self.assertEqual((calls, notifier.isRunning()), ([1, 1, 1], False))
        self.assertTrue(mainloop.idle())

    def test_weakly_held_also_from_inside_its_own_callback(self):
        calls = []
        notifier = self.notifier(calls)
        os.write(self.write_end, b"x")
        del notifier
        mainloop.advance(30)
        self.assertEqual((calls, mainloop.running_notifiers()), ([], []))
        # The holder lets go inside the callback: it runs to its end, then never again.
        holder = [eSocketNotifier(self.read_end, select.POLLIN)]
        holder[0].callback.append(lambda events: (calls.append(events), holder.pop()))
        for _ in range(3):
            mainloop.advance(10)
        self.assertEqual(calls, [1])

    def test_a_second_notifier_on_a_descriptor_is_a_crash(self):
        first = self.notifier([])
        self.assertRaises(HostCrash, eSocketNotifier, self.read_end, select.POLLIN)
        self.assertEqual(len(mainloop.crashes), 1)
        self.assertIn("descriptor %d" % self.read_end, str(mainloop.crashes[0][1]))
        mainloop.strict = False
        second = eSocketNotifier(self.read_end, select.POLLIN)
        self.assertEqual((len(mainloop.crashes), second.isRunning()), (2, False))
        mainloop.strict = True
        # Stopped or gone, the first leaves the descriptor free.
        first.stop()
        eSocketNotifier(self.read_end, select.POLLIN).stop()
        first.start()
        del first
        eSocketNotifier(self.read_end, select.POLLIN)
        self.assertEqual(len(mainloop.crashes), 2)

    def test_unrequested_hangup_is_only_logged(self):
        calls = []
        notifier = self.notifier(calls)
        os.close(self.write_end)  # the read end now reports POLLHUP alone
        mainloop.advance(20)
        self.assertEqual(calls, [])
        self.assertGreaterEqual(notifier.unrequested, 1)
        notifier.setRequested(select.POLLIN | select.POLLHUP)
        mainloop.run_pass()
        self.assertEqual(calls, [select.POLLHUP])

    def test_a_timer_and_a_notifier_interleave_in_real_time(self):
        import threading
        import time
        events = []
        notifier = self.notifier(events, read=True)
        timer = eTimer()
        timer.callback.append(lambda: events.append(("timer", mainloop.now, time.time() - started)))
        notifier.callback.append(lambda e: events.append(("ready", mainloop.now, time.time() - started)))
        writer = threading.Timer(0.1, os.write, (self.write_end, b"x"))
        started = time.time()
        timer.start(300, True)
        writer.start()
        mainloop.run_until(lambda: len(events) == 3, max_wall=5)
        writer.join()
        (first, ready), timer_fired = events[:2], events[2]
        self.assertEqual((first, ready[0], timer_fired[0]), (1, "ready", "timer"))
        # Woken by the descriptor once it is ready (100 ms on), on the clock
        # and in real time; the timer after its 300 ms, in both too.
        self.assertTrue(ready[1] >= 100 and ready[2] >= 0.1, ready)
        self.assertTrue(timer_fired[1] >= 300 and timer_fired[2] >= 0.3, timer_fired)
        self.assertLess(ready[2], timer_fired[2])
        # A running notifier and no timer: not idle, and the cap ends the wait.
        mainloop.max_wall = 0.3
        self.assertRaises(RuntimeError, mainloop.run_until_idle)
        notifier.stop()
        mainloop.run_until_idle()

    def test_the_longest_stall(self):
        import time
        timer = eTimer()
        timer.callback.append(lambda: time.sleep(0.05))
        timer.start(10, True)
        mainloop.reset_stalls()
        mainloop.run_until_idle()
        self.assertGreaterEqual(mainloop.longest_stall(), 50)
        self.assertIn("timer", mainloop.longest_stall_where())
        mainloop.reset_stalls()
        self.assertEqual(mainloop.longest_stall(), 0)


class Pictures(unittest.TestCase):
    def test_only_png_jpg_and_svg(self):
        for name in ("cover.gif", "cover.jpeg", "cover"):
            try:
                LoadPixmap(path="/nowhere/" + name, cached=False)
            except Exception as error:
                self.assertIs(type(error), Exception, name)
            else:
                self.fail("%s loaded" % name)
        self.assertIsNone(LoadPixmap(path="/nowhere/cover.jpg", cached=False))


if __name__ == "__main__":
    unittest.main()
