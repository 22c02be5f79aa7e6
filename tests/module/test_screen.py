"""The screen in the stand-in host, strict mode: construction, start-up, the
artwork panes, the hand-over and the credits. The retrieval's own cases are
in test_retrieval.py; here its timer runs against a service that is not
there, which the screen must survive."""
import contextlib
import sys
import unittest

import harness
from harness import COVER, BACKDROP, NOCOVER, by_version, raising

box = harness.Box()
jos = box.jos
# Nothing listens here: a retrieval that runs fails fast and is contained.
jos.TMDB_URL_BASE = "http://127.0.0.1:9/3/"
from enigma import eTimer, HostCrash  # noqa: E402
from Screens.Screen import Screen  # noqa: E402
from Components.ActionMap import ActionMap  # noqa: E402
from Components.Label import Label  # noqa: E402
from Components.MenuList import MenuList  # noqa: E402
from Components.Pixmap import Pixmap  # noqa: E402
from Plugins.Extensions.Vidrel.VidrelMessage import VidrelMessage  # noqa: E402


@contextlib.contextmanager
def patched(owner, name, value):
    # Saved from the owner's own namespace: a method read off a class is no
    # longer a method on Python 3.
    namespace = vars(owner) if hasattr(owner, "__dict__") else {}
    had = name in namespace
    saved = namespace[name] if had else getattr(owner, name)
    setattr(owner, name, value)
    try:
        yield value
    finally:
        if had or not isinstance(owner, type):
            setattr(owner, name, saved)
        else:
            delattr(owner, name)


class Recorder(object):
    """Wraps a callable and keeps the (args, kwargs) of every call."""

    def __init__(self, func=None, result=None):
        self.func = func
        self.result = result
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if self.func is not None:
            return self.func(*args, **kwargs)
        return self.result


class Probe(jos.VidrelJos):
    """The screen with its close counted instead of done."""

    def close(self, *args):
        self.__dict__.setdefault("closes", []).append(args)


class ScreenTest(unittest.TestCase):
    def setUp(self):
        self.session = box.new_session()

    def construct(self, *args, **kwargs):
        return Probe(self.session, *args, **kwargs)


class Construction(ScreenTest):
    def test_reference_title_widgets_and_callbacks(self):
        screen = self.construct(550)
        self.assertEqual(screen.skinName, "VidrelJos")
        self.assertEqual((screen.tmbdID, screen.mTitle, screen.WHAT), ("550", "", "movie"))
        # The base constructor's own sources, then the screen's six widgets.
        self.assertEqual(sorted(screen.keys()), ["ScreenPath", "Title", "actions", "description", "mBackdrop",
                                                 "mCover", "mList", "subTitle"])
        for name, cls in [("subTitle", Label), ("description", Label), ("mCover", Pixmap),
                          ("mBackdrop", Pixmap), ("mList", MenuList), ("actions", ActionMap)]:
            self.assertIsInstance(screen[name], cls, name)
        self.assertEqual((screen["subTitle"].getText(), screen["description"].getText()), ("", ""))
        self.assertIs(screen["mList"].list, screen.mList)
        self.assertEqual(screen.mList, [])
        actions = screen["actions"]
        self.assertEqual(actions.contexts, ["DirectionActions", "OkCancelActions", "ColorActions",
                                            "MenuActions", "WizardActions", "EPGSelectActions"])
        self.assertEqual(actions.prio, -2)
        self.assertEqual(sorted(actions.actions), ["cancel", "info", "ok"])
        self.assertEqual(actions.actions["cancel"], screen.close)
        self.assertEqual(actions.actions["ok"], screen.key_ok)
        self.assertEqual(actions.actions["info"], screen.credit)
        self.assertIsInstance(screen.cacheDialog, VidrelMessage)
        self.assertEqual(screen.cacheDialog.history, [])
        self.assertEqual(screen.timer.callback, [screen.ParsirajPodatke])
        self.assertEqual(screen.timer2.callback, [screen.key_ok1])
        self.assertEqual((screen.timer.starts, screen.timer2.starts), ([], []))
        self.assertEqual(screen.onLayoutFinish, [screen.layoutFinished])
        self.assertFalse(hasattr(screen, "closes"))

    def test_media_kind_rule(self):
        cases = [("movie", "movie"), ("tv", "tv"), ("series", "tv"), ("Movie", "movie"), ("TV", "movie"),
                 ("Series", "movie"), ("SERIES", "movie"), ("Tv", "movie"), ("", "movie"), (None, "movie"),
                 (u"tv", "tv")]
        for given, what in cases:
            self.assertEqual(self.construct(1, "t", given).WHAT, what, repr(given))

    def test_text_forms_of_id_and_title(self):
        screen = self.construct(None, 42)
        self.assertEqual((screen.tmbdID, screen.mTitle, screen.WHAT), ("None", "42", "movie"))
        screen = self.construct(tmbdID=1399, movieOrSeries="series", mTitle="Crowns")
        self.assertEqual((screen.tmbdID, screen.mTitle, screen.WHAT), ("1399", "Crowns", "tv"))

    def test_empty_id_asks_for_the_close_and_builds_the_rest(self):
        screen = self.construct("", "Nothing", "tv")
        self.assertEqual(screen.closes, [()])
        self.assertFalse(hasattr(screen, "tmbdID"))
        self.assertFalse(hasattr(screen, "WHAT"))
        self.assertEqual(screen.mTitle, "Nothing")
        self.assertEqual(len(set(screen.keys()) - set(["Title", "ScreenPath"])), 6)
        self.assertEqual(screen.onLayoutFinish, [screen.layoutFinished])
        self.assertTrue(isinstance(screen.timer, eTimer) and isinstance(screen.timer2, eTimer))

    def test_argument_errors_come_before_the_base_constructor(self):
        # The interpreter's own argument parser words each error; what it
        # names is what is wrong.
        cases = [
            ((), {}, "'tmbdID'"),                        # a required parameter missing
            ((), {"mTitle": "x"}, "'tmbdID'"),
            ((1, 2, 3, 4), {}, "5"),                     # more than five, the screen counted
            ((1,), {"tmbdID": 2}, "'tmbdID'"),           # by position and by name
            ((1,), {"id": 2}, "'id'"),                   # no such parameter
        ]
        if not harness.PY3:  # Python 3 refuses such keywords before any call
            cases.append(((1,), {1: 2}, "keywords must be strings"))
        base = Recorder()
        with patched(jos, "Screen", type("CountingScreen", (object,), {"__init__": base})):
            for args, kwargs, named in cases:
                with self.assertRaises(TypeError) as raised:
                    Probe(self.session, *args, **kwargs)
                self.assertIn(named, str(raised.exception), (args, kwargs))
        self.assertEqual(base.calls, [])
        # The same call with the arguments right builds the screen.
        self.assertEqual(self.construct(1, "t", "tv").WHAT, "tv")

    def test_text_form_that_raises_fails_the_constructor_with_its_error(self):
        class Unprintable(object):
            def __str__(self):
                raise ValueError("no text form")

        for args in [(Unprintable(),), (1, Unprintable()), (1, "t", Unprintable())]:
            error, names = raising(ValueError, self.construct, *args)
            self.assertEqual(str(error), "no text form")
            self.assertIn("jos.VidrelJos.__init__", names)

    def test_session_open_builds_and_lays_out(self):
        screen, printed = box.open(550, "Ref")
        self.assertIs(self.session.current_dialog, screen)
        self.assertIsNotNone(screen.instance)
        self.assertIsNotNone(screen["mCover"].instance)


class StartUp(ScreenTest):
    def test_layout_shows_the_waiting_message_and_arms_the_timer(self):
        screen = self.construct(550)
        screen["mCover"].GUIcreate(None)
        screen["mBackdrop"].GUIcreate(None)
        with harness.Capture() as out:
            screen.layoutFinished()
        self.assertEqual(out.lines(), [])
        self.assertEqual(screen.cacheDialog.history,
                         [(1000, "Collecting data", "Please wait a moment...", "information")])
        self.assertEqual(screen.timer.starts, [(50, True)])
        self.assertEqual(screen.timer2.starts, [])

    def test_failing_poster_skips_the_rest_and_is_contained(self):
        screen = self.construct(550)
        backdrop = Recorder()
        with patched(jos, "LoadPixmap", Recorder(lambda **k: 1 / 0)):
            with patched(Probe, "setBackdrop", backdrop):
                with harness.Capture() as out:
                    self.assertIsNone(screen.layoutFinished())
        self.assertEqual(out.lines(), ["jos.VidrelJos.layoutFinished: ZeroDivisionError: " +
                                       by_version("integer division or modulo by zero", "division by zero")])
        self.assertEqual(backdrop.calls, [])
        self.assertEqual(screen.cacheDialog.history, [])
        self.assertEqual(screen.timer.starts, [])

    def test_interrupts_are_not_contained(self):
        screen = self.construct(550)

        def interrupt(**kwargs):
            raise KeyboardInterrupt()

        with patched(jos, "LoadPixmap", interrupt):
            self.assertRaises(KeyboardInterrupt, screen.layoutFinished)

    def test_methods_take_the_instance_alone(self):
        screen = self.construct(550)
        for name in ["layoutFinished", "ParsirajPodatke", "setCover", "setBackdrop", "key_ok", "key_ok1",
                     "clearList", "credit"]:
            # The interpreter refuses the call before the method runs, in its own words.
            for args, kwargs in [((1,), {}), ((), {"x": 1})]:
                with self.assertRaises(TypeError) as raised:
                    getattr(screen, name)(*args, **kwargs)
                self.assertIn("%s()" % name, str(raised.exception))
        # Each checks its instance, through the class (Python 2's unbound method) or not.
        self.assertRaises(TypeError, jos.VidrelJos.key_ok, object())
        self.assertRaises(TypeError, jos.VidrelJos.__dict__["key_ok"], object())


class Artwork(ScreenTest):
    def setUp(self):
        ScreenTest.setUp(self)
        box.put({COVER: None, BACKDROP: None})
        self.addCleanup(box.put, {COVER: None, BACKDROP: None})

    def laid_out(self):
        screen, _printed = box.open(550)
        return screen

    def test_panes_by_which_files_exist(self):
        cases = [
            # (cover present, backdrop present) -> poster loaded, backdrop loaded
            ((True, True), (COVER, BACKDROP)),
            ((False, True), (NOCOVER, BACKDROP)),
            ((True, False), (COVER, None)),
            ((False, False), (NOCOVER, None)),
        ]
        for (cover, backdrop), (poster_file, backdrop_file) in cases:
            box.put({COVER: harness.jpeg(300, 450) if cover else None,
                     BACKDROP: harness.jpeg(1280, 720) if backdrop else None})
            exists = Recorder(jos.fileExists)
            load = Recorder(jos.LoadPixmap)
            with patched(jos, "fileExists", exists):
                with patched(jos, "LoadPixmap", load):
                    screen = self.laid_out()
            self.assertEqual([a for a, _k in exists.calls], [(box.path(COVER),), (box.path(BACKDROP),)])
            expected = [box.path(poster_file)] + ([box.path(backdrop_file)] if backdrop_file else [])
            self.assertEqual([k for _a, k in load.calls], [{"cached": False, "path": p} for p in expected])
            self.assertEqual([a for a, _k in load.calls], [()] * len(expected))
            self.assertEqual(screen["mCover"].instance.pixmap.path, box.path(poster_file))
            if backdrop_file:
                self.assertEqual(screen["mBackdrop"].instance.pixmap.size(), (1280, 720))
            else:
                self.assertIsNone(screen["mBackdrop"].instance.pixmap)

    def test_load_result_goes_to_the_pane_untested(self):
        box.put({BACKDROP: b"not really a picture"})
        screen = self.construct(550)
        screen["mCover"].GUIcreate(None)
        screen["mBackdrop"].GUIcreate(None)
        sentinel = object()
        with patched(jos, "LoadPixmap", Recorder(result=None)):
            self.assertIsNone(screen.setCover())
        self.assertIsNone(screen["mCover"].instance.pixmap)
        with patched(jos, "LoadPixmap", Recorder(result=sentinel)):
            screen.setBackdrop()
        self.assertIs(screen["mBackdrop"].instance.pixmap, sentinel)

    def test_pane_without_gui_object_fails_with_a_traceback_entry(self):
        screen = self.construct(550)  # never laid out: the widgets have no GUI object
        _error, names = raising(AttributeError, screen.setCover)
        self.assertIn("jos.VidrelJos.setCover", names)

    def test_missing_folder(self):
        import shutil
        shutil.rmtree(box.path("tmp/vidrel"), True)
        screen = self.laid_out()
        self.assertEqual(screen["mCover"].instance.pixmap.path, box.path(NOCOVER))
        self.assertIsNone(screen["mBackdrop"].instance.pixmap)


class HandOver(ScreenTest):
    def filled(self, lines):
        screen, _printed = box.open(550, "Ref")
        screen.mList.extend(lines)
        screen["mList"].setList(screen.mList)
        return screen

    def test_ok_on_an_empty_list_does_nothing(self):
        screen, _printed = box.open(550, "Ref")
        before = list(screen.cacheDialog.history)
        self.assertEqual(box.call(screen.key_ok), [])
        self.assertFalse(hasattr(screen, "cur"))
        self.assertEqual(screen.cacheDialog.history, before)
        self.assertEqual(screen.timer2.starts, [])

    def test_ok_then_timer_opens_the_search_screen_with_the_line(self):
        screen = self.filled(["\\c00??????Alpha", "\\c00??????Beta Two"])
        self.session.keyPress("down")
        printed = box.call(self.session.keyPress, "ok")
        self.assertEqual(printed, [])
        self.assertEqual(screen.cur, "\\c00??????Beta Two")
        self.assertEqual(screen.cacheDialog.history[-1],
                         (1000, "Searching for IMDb title", "\\c00??????Beta Two ... ", "information"))
        self.assertEqual(screen.timer2.starts, [(20, True)])
        search = self.session.current_dialog
        self.assertEqual(type(search).__name__, "VidrelAutoStart")
        self.assertEqual(search.text, "\\c00??????Beta Two")
        self.assertIn(screen, self.session.dialog_stack)
        # Cancel on the search screen comes back to the list.
        box.call(self.session.keyPress, "cancel")
        self.assertIs(self.session.current_dialog, screen)

    def test_hand_over_takes_the_line_current_when_the_timer_fires(self):
        screen = self.construct(550)
        screen.mList.append("\\c00??????Alpha")
        opened = Recorder()
        with patched(self.session, "open", opened):
            screen.key_ok()
            screen.cur = "changed"
            box.run()
        self.assertEqual(len(opened.calls), 1)
        (cls, line), kwargs = opened.calls[0]
        self.assertEqual((cls.__name__, line, kwargs), ("VidrelAutoStart", "changed", {}))
        self.assertFalse(hasattr(screen, "closes"))

    def test_failures_are_contained(self):
        def no_current():
            return None

        def raising():
            raise IndexError("nothing selected")

        cases = [
            # (what getCurrent does, the diagnostic line, cur afterwards)
            (no_current, "jos.VidrelJos.key_ok: TypeError: unsupported operand type(s) for +: "
                         "'NoneType' and 'str'", None),
            (raising, "jos.VidrelJos.key_ok: IndexError: nothing selected", "kept"),
        ]
        for get_current, line, cur in cases:
            screen = self.construct(550)
            screen.mList.append("x")
            screen.cur = "kept"
            screen["mList"].getCurrent = get_current
            with harness.Capture() as out:
                self.assertIsNone(screen.key_ok())
            self.assertEqual(out.lines(), [line])
            self.assertEqual(screen.cur, cur)
            self.assertEqual(screen.cacheDialog.history, [])
            self.assertEqual(screen.timer2.starts, [])

    def test_failing_dialog_arms_no_hand_over(self):
        screen = self.construct(550)
        screen.mList.append("x")
        screen.cacheDialog.start = Recorder(lambda *a: {}["gone"])
        with harness.Capture() as out:
            screen.key_ok()
        self.assertEqual(out.lines(), ["jos.VidrelJos.key_ok: KeyError: 'gone'"])
        self.assertEqual(screen.timer2.starts, [])

    def test_without_the_plugin_module_only_the_hand_over_fails(self):
        screen = self.filled(["\\c00??????Alpha"])
        hidden = dict((k, sys.modules.pop(k)) for k in list(sys.modules)
                      if k in ("plugin", "Plugins.Extensions.Vidrel.plugin"))
        try:
            with patched(sys, "path", []):
                sys.modules["Plugins.Extensions.Vidrel.plugin"] = None
                printed = box.call(screen.key_ok)
        finally:
            sys.modules.pop("Plugins.Extensions.Vidrel.plugin", None)
            sys.modules.update(hidden)
        self.assertEqual(printed, [by_version("jos.VidrelJos.key_ok1: ImportError: No module named plugin",
                                              "jos.VidrelJos.key_ok1: ModuleNotFoundError: No module named 'plugin'")])
        self.assertIs(self.session.current_dialog, screen)
        self.assertEqual(screen.cacheDialog.history[-1][1], "Searching for IMDb title")
        printed = box.call(screen.credit)
        self.assertEqual(printed, [])

    def test_plugin_without_the_search_screen(self):
        screen = self.filled(["\\c00??????Alpha"])
        import Plugins.Extensions.Vidrel.plugin as plugin
        with patched(plugin, "VidrelAutoStart", None):
            del plugin.VidrelAutoStart
            try:
                printed = box.call(screen.key_ok)
            finally:
                plugin.VidrelAutoStart = None
        self.assertEqual(len(printed), 1)
        self.assertTrue(printed[0].startswith(by_version(
            "jos.VidrelJos.key_ok1: ImportError: cannot import name VidrelAutoStart",
            "jos.VidrelJos.key_ok1: ImportError: cannot import name 'VidrelAutoStart' from "
            "'Plugins.Extensions.Vidrel.plugin' (")), printed)
        self.assertIs(self.session.current_dialog, screen)


class Credits(ScreenTest):
    def test_info_shows_version_and_attribution_untranslated(self):
        translate = Recorder(lambda text: "<%s>" % text)
        with patched(jos, "_", translate):
            for lines in ([], ["\\c00??????Alpha"]):
                screen = self.construct(550)
                screen.mList.extend(lines)
                self.assertIsNone(screen.credit())
                self.assertEqual(screen.cacheDialog.history, [
                    (3000, "Vidrel v.1.0\n",
                     "This product uses the TMDB API but is not endorsed or certified by TMDB.", "information")])
                self.assertFalse(hasattr(screen, "cur"))
                self.assertEqual(screen.timer2.starts, [])
        self.assertEqual(translate.calls, [])

    def test_info_through_the_keymap(self):
        screen, _printed = box.open(550)
        box.call(self.session.keyPress, "info")
        self.assertEqual(screen.cacheDialog.history[-1][0], 3000)

    def test_only_the_progress_texts_are_translated(self):
        translate = Recorder(lambda text: "<%s>" % text)
        with patched(jos, "_", translate):
            screen = self.construct(550)
            screen.mList.append("x")
            screen["mCover"].GUIcreate(None)
            screen["mBackdrop"].GUIcreate(None)
            screen.layoutFinished()
            screen.key_ok()
        self.assertEqual([a for a, _k in translate.calls],
                         [("Collecting data",), ("Please wait a moment...",), ("Searching for IMDb title",)])
        self.assertEqual(screen.cacheDialog.history[-1], (1000, "<Searching for IMDb title>", "x ... ", "information"))

    def test_failing_credit_is_contained(self):
        screen = self.construct(550)
        with patched(jos, "version", None):
            with harness.Capture() as out:
                self.assertIsNone(screen.credit())
        self.assertEqual(out.lines(), ["jos.VidrelJos.credit: TypeError: " + by_version(
            "cannot concatenate 'str' and 'NoneType' objects", 'can only concatenate str (not "NoneType") to str')])
        self.assertEqual(screen.cacheDialog.history, [])


class ClearList(ScreenTest):
    def test_clear_list_empties_the_widget_and_keeps_the_labels(self):
        screen = self.construct(550)
        screen.mList.extend(["a", "b"])
        screen["mList"].setList(screen.mList)
        screen["subTitle"].setText("count")
        screen.clearList()
        self.assertEqual(screen.mList, [])
        self.assertIs(screen["mList"].list, screen.mList)
        self.assertEqual(screen["subTitle"].getText(), "count")
        screen.key_ok()
        self.assertEqual(screen.cacheDialog.history, [])


class Strictness(ScreenTest):
    def test_strict_host_treats_an_escaped_exception_as_a_crash(self):
        # The harness itself must be able to fail: a callback that raises is a crash.
        timer = eTimer()
        timer.callback.append(lambda: 1 / 0)
        timer.start(1, True)
        self.assertRaises(HostCrash, box.run)


if __name__ == "__main__":
    unittest.main()
