"""The details of the highlighted line (TMDB_DETAILS): the settings, the
description through the real-like MenuList's selection changes, the weak
hold, failures inside the callable, and the poster of the highlighted line
fetched, kept and shown; with the setting off, nothing of it."""
import gc
import json
import os
import shutil
import stat
import tempfile
import threading
import time
import unittest
import weakref

import harness
from harness import KEY, PY3, text
from test_retrieval import box, jos, patched_setting, P
from service import Service, Reply

enigma = box.enigma
EXIT = "Press EXIT to go back."
DOT = u" \u00b7 "
FOLDER = box.path("tmp/jos-posters")


class Memory(object):
    """An urlopen2 reply in memory."""

    def __init__(self, body):
        self.body = body

    def read(self, limit=None):
        return self.body if limit is None else self.body[:limit]

    def close(self):
        pass


def replying(results, pictures=None, asked=None):
    """An urlopen2 that answers the similar-titles request with results, and
    a picture address with what pictures gives for its path (a body, or an
    exception to raise)."""
    def urlopen2(url, timeout=None):
        if asked is not None:
            asked.append(url)
        if "/similar" in url:
            return Memory(json.dumps({"results": results}).encode("utf-8"))
        for path, answer in (pictures or {}).items():
            if url.endswith(path):
                if isinstance(answer, BaseException):
                    raise answer
                if callable(answer):
                    return Memory(answer())
                return Memory(answer)
        raise IOError("no such picture: " + url)
    return urlopen2


def movie(title, **fields):
    entry = {"title": title}
    entry.update(fields)
    return entry


def u(s):
    """A text the module gives the label: UTF-8 bytes on Python 2."""
    return text(s)


class Details(unittest.TestCase):
    def setUp(self):
        self.session = box.new_session()
        saved = jos.TMDB_DETAILS
        jos.TMDB_DETAILS = True
        self.addCleanup(setattr, jos, "TMDB_DETAILS", saved)
        shutil.rmtree(FOLDER, True)

    def open(self, results, pictures=None, asked=None, ident=550):
        with patched_setting("urlopen2", replying(results, pictures, asked)):
            screen, printed = box.open(ident, "Ref")
        return screen, printed

    def description(self, screen):
        return screen["description"].getText()


class Description(Details):
    def test_each_move_shows_the_highlighted_lines_details(self):
        results = [movie("Heat", release_date="1995-12-15", vote_average=7.9, vote_count=6000,
                         overview="A thief\n and a cop."),
                   movie("Heat", release_date="1986-03-07", vote_average=5.5, vote_count=120),
                   movie("Quiet", overview="Nothing else.")]
        screen, printed = self.open(results)
        self.assertEqual(printed, [])
        first = u(u"1995" + DOT + u"7.9/10\nA thief and a cop.")
        second = u(u"1986" + DOT + u"5.5/10")
        self.assertEqual(self.description(screen), first)
        widget = screen["mList"]
        self.assertEqual(len(widget.onSelectionChanged), 1)
        for move, expected in ((widget.down, second), (widget.down, "Nothing else."), (widget.down, first),
                               (widget.up, "Nothing else."), (lambda: widget.moveToIndex(1), second),
                               (widget.pageUp, first)):
            box.call(move)
            self.assertEqual(self.description(screen), expected)
        # A move that leaves the index where it was says nothing; setList
        # says it every time, and the description is set anew.
        screen["description"].setText("stale")
        box.call(widget.moveToIndex, 0)
        self.assertEqual(self.description(screen), "stale")
        box.call(widget.setList, screen.mList)
        self.assertEqual(self.description(screen), first)
        self.assertEqual(len(widget.onSelectionChanged), 1)

    def test_the_list_says_nothing_before_it_is_drawn(self):
        from Components.MenuList import MenuList
        calls = []
        widget = MenuList(["a", "b"])
        widget.onSelectionChanged.append(lambda: calls.append(widget.index))
        widget.setList(["a", "b", "c"])
        widget.down()
        self.assertEqual(calls, [])
        widget.GUIcreate(None)
        widget.setList(widget.list)
        widget.down()
        widget.moveToIndex(2)  # where it is already
        widget.pageDown()
        self.assertEqual(calls, [1, 2])

    def test_with_the_background_retrieval_too(self):
        with patched_setting("TMDB_BACKGROUND", True), \
                patched_setting("urlopen2", replying([movie("A", overview="one"), movie("B", overview="two")])):
            screen = self.session.open(jos.VidrelJos, 550, "Ref")
            box.run_until(lambda: screen.mList)
            box.run()
        self.assertEqual(self.description(screen), "one")
        box.call(screen["mList"].down)
        self.assertEqual(self.description(screen), "two")

    def test_a_second_retrieval_on_the_screen_keeps_one_callable(self):
        screen, _ = self.open([movie("A", overview="one")])
        with patched_setting("urlopen2", replying([movie("B", overview="two")])):
            box.call(screen.ParsirajPodatke)
        self.assertEqual(len(screen["mList"].onSelectionChanged), 1)
        # The first line stays highlighted; the new reply's first entry is its details.
        self.assertEqual(self.description(screen), "two")

    def test_the_fields_of_another_type_are_ignored(self):
        long_words = " ".join(["word"] * 80)  # 399 characters
        cut = " ".join(["word"] * 64) + u"\u2026"
        cases = [
            # (entry fields, the description)
            ({}, ""),
            ({"release_date": 1995}, ""), ({"release_date": "95-01-01"}, ""), ({"release_date": None}, ""),
            ({"release_date": ["1995"]}, ""), ({"release_date": "1995"}, "1995"),
            ({"first_air_date": "2001-01-01"}, ""),  # a movie's year is its release date
            ({"vote_average": True, "vote_count": 10}, ""), ({"vote_average": 7, "vote_count": 10}, "7.0/10"),
            ({"vote_average": 7.25, "vote_count": True}, ""), ({"vote_average": 7.2, "vote_count": 0}, ""),
            ({"vote_average": 7.2, "vote_count": 1.0}, ""), ({"vote_average": "7.2", "vote_count": 3}, ""),
            ({"vote_average": 11, "vote_count": 3}, ""), ({"vote_average": -1, "vote_count": 3}, ""),
            ({"vote_average": float("nan"), "vote_count": 3}, ""),
            ({"vote_average": float("inf"), "vote_count": 3}, ""),
            ({"vote_average": 10 ** 400, "vote_count": 3}, ""), ({"vote_average": 5, "vote_count": 10 ** 400}, "5.0/10"),
            ({"overview": None}, ""), ({"overview": 12}, ""), ({"overview": {"text": "x"}}, ""),
            ({"overview": ""}, ""), ({"overview": "\t\n"}, " "),
            ({"overview": long_words}, cut),
            ({"overview": u"L\u00e9on\u0007 et\u00a0la\u2028Lune"}, u"L\u00e9on et la Lune"),
            ({"overview": u"lone \ud800 half"}, u"lone \ufffd\ufffd\ufffd half"),
            ({"release_date": "1995", "overview": "Story."}, "1995\nStory."),
        ]
        results = [movie("T%d" % i, **fields) for i, (fields, _) in enumerate(cases)]
        screen, printed = self.open(results)
        self.assertEqual(printed, [])
        widget = screen["mList"]
        for i, (fields, expected) in enumerate(cases):
            box.call(widget.moveToIndex, i)
            self.assertEqual(self.description(screen), u(expected), fields)

    def test_a_series_year_is_its_first_air_date(self):
        with patched_setting("urlopen2", replying([{"name": "S", "first_air_date": "2008-01-20",
                                                     "release_date": "1990-01-01"}])):
            screen, _ = box.open(1399, "Ref", "tv")
        self.assertEqual(self.description(screen), "2008")

    @unittest.skipIf(PY3, "Python 2's byte strings")
    def test_python2_byte_strings_are_texts_and_the_label_gets_utf8(self):
        overview = u"Sch\u00f6n \u2014 gut".encode("utf-8")
        results = [movie("A", release_date=b"1999", overview=overview), movie("B", overview=b"caf\xe9")]

        class Reader(object):
            """A JSON reader that gives byte strings, as no reply parsed on Python 2 does."""
            @staticmethod
            def loads(body):
                return {"results": results}

        with patched_setting("json", Reader):
            screen, _ = self.open([])
        self.assertEqual(self.description(screen), b"1999\n" + overview)
        self.assertIsInstance(self.description(screen), str)
        box.call(screen["mList"].down)
        self.assertEqual(self.description(screen), b"caf\xef\xbf\xbd")

    def test_an_index_out_of_range_or_a_failing_host_call_empties_it(self):
        screen, _ = self.open([movie("A", overview="one"), movie("B", overview="two")])
        widget = screen["mList"]
        for index in (5, -1, True, "0", None):
            screen["description"].setText("stale")
            widget.getSelectionIndex = lambda index=index: index
            box.call(widget.selectionChanged)
            self.assertEqual(self.description(screen), "", repr(index))

        def raising():
            raise RuntimeError("the list is gone")
        widget.getSelectionIndex = raising
        screen["description"].setText("stale")
        box.call(widget.selectionChanged)  # strict mode: anything escaping would be a crash
        self.assertEqual(self.description(screen), "")
        del widget.getSelectionIndex

        calls = []

        def refusing(value):
            calls.append(value)
            raise ValueError("no text today")
        screen["description"].setText = refusing
        box.call(widget.down)
        self.assertEqual(calls, [text("two"), ""])  # the details, then the empty text, both refused
        self.assertEqual(enigma.mainloop.crashes, [])

    def test_an_interrupt_inside_the_callable_goes_on(self):
        screen, _ = self.open([movie("A"), movie("B")])
        widget = screen["mList"]

        def interrupted():
            raise KeyboardInterrupt()
        widget.getSelectionIndex = interrupted
        self.assertRaises(KeyboardInterrupt, widget.down)

    def test_the_screen_is_held_weakly(self):
        screen, _ = self.open([movie("A", overview="one"), movie("B")])
        gone = weakref.ref(screen)
        widget = screen["mList"]
        box.call(screen.close)
        box.run()
        del screen
        gc.collect()
        self.assertIsNone(gone())
        # Its callable outlives it in the list a test still holds: it does nothing.
        for f in widget.onSelectionChanged:
            f()

    def test_after_the_close_nothing_is_set(self):
        screen, _ = self.open([movie("A", overview="one"), movie("B", overview="two")])
        widget, label = screen["mList"], screen["description"]
        callables = list(widget.onSelectionChanged)
        box.call(screen.close)
        widget.index = 1
        for f in callables:
            f()
        self.assertEqual(label.getText(), "one")

    def test_a_failed_retrieval_leaves_its_sentence_in_the_description(self):
        service = Service(key=KEY).start()
        self.addCleanup(service.stop)
        service.queue(Reply(404, {"status_code": 34}))
        with patched_setting("TMDB_URL_BASE", service.base()):
            screen, printed = box.open(550, "Ref")
        self.assertEqual(len(printed), 1)
        self.assertEqual(self.description(screen), "TMDB does not know the movie with id 550.\n" + EXIT)
        # A failure without a sentence of its own says the dialog's first line.
        with patched_setting("TMDB_TIMEOUT", "soon"):
            screen, printed = box.open(550, "Ref")
        self.assertEqual(self.description(screen), "Similar titles could not be loaded.\n" + EXIT)


class Setting(Details):
    def test_the_run_time_setting(self):
        shown = "jos.VidrelJos.ParsirajPodatke: TMDB_DETAILS must be True or False (or an int 0 or 1), not "
        stays = ": the details of the highlighted line stay off"

        class Hostile(object):
            def __repr__(self):
                raise RuntimeError("no repr")

        cases = [(True, None), (1, None), (False, "off"), (0, "off"),
                 (2, "2"), (1.0, "1.0"), ("yes", "'yes'"), (None, "None"), ([1], "[1]"),
                 ("x" * 300, "'" + "x" * 99), (KEY, "'" + "*" * len(KEY) + "'"), (Hostile(), "a Hostile")]
        for value, expected in cases:
            case = "%s %s" % (type(value).__name__, expected)
            with patched_setting("TMDB_DETAILS", value):
                screen, printed = self.open([movie("A", overview="one")])
            self.assertEqual(len(screen.mList), 1, case)  # the retrieval goes on
            if expected is None:
                self.assertEqual((printed, self.description(screen)), ([], "one"), case)
                continue
            self.assertEqual(self.description(screen), "", case)
            self.assertEqual(screen["mList"].onSelectionChanged, [], case)
            if expected == "off":
                self.assertEqual(printed, [], case)
            else:
                self.assertEqual(printed, [shown + expected + stays], case)

    def test_off_changes_nothing(self):
        jos.TMDB_DETAILS = False
        asked = []
        pictures = {"/a.jpg": harness.jpeg(4, 6)}
        screen, printed = self.open([movie("A", overview="one", poster_path="/a.jpg")], pictures, asked)
        cover = screen["mCover"].instance.pixmap
        box.call(screen["mList"].down)
        enigma.mainloop.advance(1000)
        self.assertEqual((printed, self.description(screen), screen["mList"].onSelectionChanged), ([], "", []))
        self.assertEqual(len(asked), 1)  # the similar titles alone
        self.assertIs(screen["mCover"].instance.pixmap, cover)
        self.assertFalse(os.path.exists(FOLDER))


def pixmap_path(screen):
    picture = screen["mCover"].instance.pixmap
    return picture.path if picture is not None else None


def folder_files():
    return sorted(os.listdir(FOLDER)) if os.path.isdir(FOLDER) else []


STARTUP = box.path(harness.NOCOVER)
FIRST = "/sevenDoorsDown807.jpg"  # the first similar title of movie 550, and its poster
SECOND = "/leonEtLaLune1422.jpg"


class Posters(Details):
    @classmethod
    def setUpClass(cls):
        cls.service = Service(key=KEY).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def setUp(self):
        Details.setUp(self)
        for name, value in (("TMDB_URL_BASE", self.service.base()), ("TMDB_IMAGE_BASE", self.service.image_base()),
                            ("TMDB_TIMEOUT", 5)):
            setting = patched_setting(name, value)
            setting.__enter__()
            self.addCleanup(setting.__exit__)
        self.service._picture_script[:] = []
        del self.service.picture_requests[:]
        self.service.pictures.clear()

    def open_catalogue(self, ident=550):
        screen, printed = box.open(ident, "Ref")
        return screen, printed

    def dialog_starts(self, screen):
        return [entry[2] for entry in screen.cacheDialog.history]

    def test_a_poster_is_fetched_into_the_folder_and_then_shown_from_it(self):
        screen, printed = self.open_catalogue()
        self.assertEqual(printed, [])
        self.assertEqual(self.service.picture_requests, ["/t/p/w185" + FIRST])
        self.assertEqual(pixmap_path(screen), os.path.join(FOLDER, FIRST[1:]))
        self.assertEqual(screen["mCover"].instance.pixmap.size(), (185, 278))
        self.assertEqual(folder_files(), [FIRST[1:]])
        self.assertEqual(stat.S_IMODE(os.stat(FOLDER).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(FOLDER, FIRST[1:])).st_mode), 0o600)
        # The next line's poster after a rest, and back to the first from the
        # folder, with no request.
        box.call(screen["mList"].down)
        self.assertEqual(pixmap_path(screen), os.path.join(FOLDER, SECOND[1:]))
        box.call(screen["mList"].up)
        self.assertEqual(pixmap_path(screen), os.path.join(FOLDER, FIRST[1:]))
        self.assertEqual(len(self.service.picture_requests), 2)
        # Another screen finds both in the folder.
        other, _ = self.open_catalogue()
        self.assertEqual(pixmap_path(other), os.path.join(FOLDER, FIRST[1:]))
        self.assertEqual(len(self.service.picture_requests), 2)
        self.assertEqual(enigma.mainloop.crashes, [])

    def test_the_pane_waits_for_the_rest(self):
        screen = self.session.open(jos.VidrelJos, 550, "Ref")
        enigma.mainloop.run_until(lambda: screen.mList)
        startup = screen["mCover"].instance.pixmap
        enigma.mainloop.advance(250)
        self.assertIs(screen["mCover"].instance.pixmap, startup)
        self.assertEqual(self.service.picture_requests, [])
        # Each move starts the rest again.
        screen["mList"].down()
        enigma.mainloop.advance(250)
        self.assertEqual(self.service.picture_requests, [])
        box.run()
        self.assertEqual(self.service.picture_requests, ["/t/p/w185" + SECOND])

    def test_each_refused_fetch_shows_the_startup_poster_and_one_line(self):
        cases = [
            (Reply(404, b"<html>Not Found</html>", content_type="text/html"),
             "the picture service does not have it (HTTP 404)"),
            (Reply(500, b"oops", content_type="text/plain"), "the picture service answered with an HTTP error status"),
            ("notimage", "the reply is no JPEG or PNG picture"),
            (Reply(200, b"", content_type="image/jpeg"), "the reply is no JPEG or PNG picture"),
            ("huge", "the picture is larger than 1 MiB"),
            ("close", "the picture service could not be reached"),
            ("stall", "no picture came in time"),
        ]
        for fault, why in cases:
            shutil.rmtree(FOLDER, True)
            self.service.queue_picture(fault)
            with patched_setting("TMDB_TIMEOUT", 0.5):
                screen, printed = self.open_catalogue()
            self.assertEqual(printed, ["jos.VidrelJos.poster: the poster %s is not shown: %s" % (FIRST, why)], why)
            self.assertEqual(pixmap_path(screen), STARTUP, why)
            self.assertEqual(folder_files(), [], why)
            self.assertEqual(len(self.dialog_starts(screen)), 1, why)  # the waiting message alone
            self.assertEqual(self.description(screen)[:4], "1995", why)
            # The next line is fetched as ever; the line refused is not asked again on this screen.
            box.call(screen["mList"].down)
            box.call(screen["mList"].up)
            self.assertEqual(pixmap_path(screen), STARTUP, why)
            self.assertEqual(folder_files(), [SECOND[1:]], why)
            self.assertEqual(len(self.service.picture_requests), 2, why)
            self.service._picture_script[:] = []
            del self.service.picture_requests[:]

    def test_hostile_paths_are_never_asked_for(self):
        paths = ["/../etc.jpg", "/a b.jpg", "a.jpg", "/x.gif", "/x.JPG", "/" + "a" * 65 + ".jpg", "/a/b.jpg",
                 "/a.jpg?x", 12, None, ["/a.jpg"], {"p": "/a.jpg"}, True, u"/\u00e9.jpg", "/a.jpg\n"]
        results = [movie("T%d" % i, poster_path=p) for i, p in enumerate(paths)]
        asked = []
        screen, printed = self.open(results, asked=asked)
        for i in range(1, len(paths)):
            box.call(screen["mList"].moveToIndex, i)
            self.assertEqual(pixmap_path(screen), STARTUP, repr(paths[i]))
        self.assertEqual((printed, len(asked), folder_files()), ([], 1, []))

    def test_the_folder_is_checked_before_use(self):
        other = tempfile.mkdtemp(prefix="jos-posters-elsewhere-")
        self.addCleanup(shutil.rmtree, other, True)
        link = box.path("tmp/jos-posters-link")
        a_file = box.path("tmp/jos-posters-file")
        open_folder = box.path("tmp/jos-posters-open")
        for path in (link, a_file, open_folder):
            if os.path.lexists(path):
                (shutil.rmtree if os.path.isdir(path) and not os.path.islink(path) else os.unlink)(path)
        os.symlink(other, link)
        with open(a_file, "w") as f:
            f.write("x")
        os.mkdir(open_folder)
        os.chmod(open_folder, 0o777)
        cases = [(link, "it is a link or not a folder"), (link + "/", "it is a link or not a folder"),
                 (a_file, "it is a link or not a folder"),
                 (open_folder, "others may write in it"), (box.path("tmp/no/such"), "it cannot be made")]
        if os.geteuid() == 0:
            owned = box.path("tmp/jos-posters-owned")
            shutil.rmtree(owned, True)
            os.mkdir(owned, 0o700)
            os.chown(owned, 65534, 65534)
            cases.append((owned, "it belongs to another user"))
        for folder, why in cases:
            with patched_setting("TMDB_POSTER_DIR", folder):
                screen, printed = self.open_catalogue()
            self.assertEqual(len(printed), 1, folder)
            self.assertTrue(printed[0].startswith("jos.VidrelJos.poster: the folder %s is not used: %s" % (folder, why)),
                            printed)
            self.assertEqual(pixmap_path(screen), STARTUP, folder)
            self.assertEqual(self.description(screen)[:4], "1995", folder)
        self.assertEqual(self.service.picture_requests, [])
        self.assertEqual(os.listdir(other), [])
        # A poster planted as a link in the folder is not shown from it.
        os.mkdir(FOLDER, 0o700)
        os.symlink(os.path.join(other, "x.jpg"), os.path.join(FOLDER, FIRST[1:]))
        screen, printed = self.open_catalogue()
        self.assertEqual(pixmap_path(screen), os.path.join(FOLDER, FIRST[1:]))
        self.assertFalse(os.path.islink(os.path.join(FOLDER, FIRST[1:])))
        self.assertEqual(os.listdir(other), [])

    def test_at_most_64_posters_stay(self):
        os.mkdir(FOLDER, 0o700)
        for i in range(70):
            path = os.path.join(FOLDER, "old%02d.jpg" % i)
            with open(path, "wb") as f:
                f.write(harness.jpeg(4, 4))
            os.utime(path, (1000000 + i, 1000000 + i))
        with open(os.path.join(FOLDER, "notes.txt"), "w") as f:
            f.write("not a poster")
        screen, _ = self.open_catalogue()
        files = folder_files()
        self.assertEqual(len([f for f in files if f != "notes.txt"]), 64)
        self.assertIn(FIRST[1:], files)
        self.assertIn("notes.txt", files)
        self.assertNotIn("old06.jpg", files)
        self.assertIn("old07.jpg", files)

    def test_the_poster_just_stored_stays_whatever_the_others_times(self):
        # 64 posters newer than now (a clock set back): the one fetched is kept, shown, and
        # asked for once.
        os.mkdir(FOLDER, 0o700)
        future = time.time() + 365 * 86400
        for i in range(64):
            path = os.path.join(FOLDER, "new%02d.jpg" % i)
            with open(path, "wb") as f:
                f.write(harness.jpeg(4, 4))
            os.utime(path, (future + i, future + i))
        screen, printed = self.open_catalogue()
        enigma.mainloop.advance(1000)
        self.assertEqual((printed, len(self.service.picture_requests)), ([], 1))
        files = folder_files()
        self.assertEqual((len(files), FIRST[1:] in files, "new00.jpg" in files), (64, True, False))
        self.assertEqual(pixmap_path(screen), os.path.join(FOLDER, FIRST[1:]))

    def test_a_body_that_only_begins_like_a_picture_is_not_kept(self):
        screen, printed = self.open([movie("A", poster_path="/a.jpg")], {"/a.jpg": b"\xff\xd8\xffno picture"})
        self.assertEqual(pixmap_path(screen), STARTUP)
        self.assertEqual(printed, ["jos.VidrelJos.poster: the poster /a.jpg is not shown: the picture cannot be read"])
        self.assertEqual(folder_files(), [])

    def held(self, results, release):
        """Pictures that wait for release before they come."""
        def later(body):
            def answer():
                release.wait(10)
                return body
            return answer
        return dict((entry["poster_path"], later(harness.jpeg(4 + i, 6))) for i, entry in enumerate(results))

    def test_a_move_during_a_fetch_fetches_the_newest_line_next(self):
        results = [movie("A", poster_path="/a.jpg"), movie("B", poster_path="/b.jpg"),
                   movie("C", poster_path="/c.jpg")]
        release = threading.Event()
        asked = []
        with patched_setting("urlopen2", replying(results, self.held(results, release), asked)):
            screen = self.session.open(jos.VidrelJos, 550, "Ref")
            enigma.mainloop.run_until(lambda: len(asked) == 2)
            screen["mList"].down()
            screen["mList"].down()
            enigma.mainloop.advance(400)
            self.assertEqual(len(asked), 2)  # one picture request at a time
            release.set()
            box.run()
        self.assertEqual([a.rsplit("/", 1)[1] for a in asked[1:]], ["a.jpg", "c.jpg"])
        self.assertEqual(pixmap_path(screen), os.path.join(FOLDER, "c.jpg"))
        self.assertEqual(folder_files(), ["a.jpg", "c.jpg"])

    def test_a_close_during_the_rest_or_the_fetch_draws_nothing_after(self):
        screen = self.session.open(jos.VidrelJos, 550, "Ref")
        enigma.mainloop.run_until(lambda s=screen: s.mList)
        pane = screen["mCover"]
        shown = pane.instance.pixmap
        instance = pane.instance
        box.call(screen.close)
        enigma.mainloop.advance(1000)
        self.assertEqual((self.service.picture_requests, enigma.mainloop.crashes), ([], []))
        self.assertIs(instance.pixmap, shown)

        results = [movie("A", poster_path="/a.jpg")]
        release = threading.Event()
        asked = []
        with patched_setting("urlopen2", replying(results, self.held(results, release), asked)):
            screen = self.session.open(jos.VidrelJos, 550, "Ref")
            enigma.mainloop.run_until(lambda: len(asked) == 2)
            instance = screen["mCover"].instance
            shown = instance.pixmap
            gone = weakref.ref(screen)
            printed = box.call(screen.close)
            release.set()
            time.sleep(0.2)
            box.run()
        del screen
        gc.collect()
        self.assertIsNone(gone())
        self.assertEqual((printed, enigma.mainloop.crashes), ([], []))
        self.assertIs(instance.pixmap, shown)

    def test_a_host_without_notifiers_gives_the_text_alone(self):
        real = enigma.eSocketNotifier
        del enigma.eSocketNotifier
        self.addCleanup(setattr, enigma, "eSocketNotifier", real)
        screen, printed = self.open_catalogue()
        self.assertEqual(printed, ["jos.VidrelJos.poster: the host's enigma has no eSocketNotifier: "
                                   "the details come without posters"])
        box.call(screen["mList"].down)
        self.assertEqual(self.service.picture_requests, [])
        self.assertEqual(pixmap_path(screen), box.path(harness.NOCOVER))
        self.assertFalse(os.path.exists(FOLDER))
        self.assertTrue(self.description(screen).startswith("1994"))


class FileLine(unittest.TestCase):
    """The details line of cfg.cfg, read at load as the background line is."""

    def test_the_file_line(self):
        masked = "*" * len(KEY)
        cases = [
            ("details=on\n", True, []), ("details=YES\r\n", True, []), ("details=1", True, []),
            ("details=off\n", False, []), ("details=0\n", False, []), ("", False, []),
            ("Details=on\n", False, []), (" details=on\n", False, []),
            ("details=on\ndetails=no\n", False, []),
            ("details=sometimes\n", False,
             ['Vidrel - details: the value "sometimes" in %s is none of 1, yes, true, on, 0, no, false, off: '
              "the details of the highlighted line stay off"]),
            ("details=%s\n" % KEY, False,
             ['Vidrel - details: the value "%s" in %s is none of 1, yes, true, on, 0, no, false, off: '
              "the details of the highlighted line stay off" % (masked, "%s")]),
        ]
        for line, on, warnings in cases:
            root = harness.make_root({harness.CFG: ("tmdb_api=%s\n%s" % (KEY, line)).encode("ascii")})
            try:
                code, out, err = harness.run_fresh(
                    "from Plugins.Extensions.Vidrel import jos\n"
                    "print(repr((jos.TMDB_DETAILS, jos.TMDB_IMAGE_BASE, jos.TMDB_POSTER_DIR)))\n", root)
                self.assertEqual((code, harness.own(err)), (0, ""), line)
                lines = out.splitlines()
                self.assertEqual(lines[0], "Vidrel - TMDBAPI:  " + masked, line)
                cfg = os.path.join(root, harness.CFG)
                self.assertEqual(lines[1:-1], [w % cfg if "%s" in w else w for w in warnings], line)
                self.assertEqual(eval(lines[-1]), (on, "https://image.tmdb.org/t/p/w185",
                                                   os.path.join(root, "tmp/jos-posters")), line)
            finally:
                shutil.rmtree(root, True)


if __name__ == "__main__":
    unittest.main()
