"""The retrieval end to end: the screen opened through the stand-in host in
strict mode, real HTTP to the stand-in service on 127.0.0.1, and the list,
title and count it leaves, for the service's replies and its faults."""
import atexit
import errno
import os
import shutil
import tempfile
import unittest

import harness
from harness import KEY, TOKEN, text, by_version

import certs  # noqa: E402

# The box trusts the test CA from the start: an interpreter may read its
# trust store once, at its first request.
CERTS_FOLDER = tempfile.mkdtemp(prefix="vidrel-certs-")
atexit.register(shutil.rmtree, CERTS_FOLDER, True)
CERTS = certs.make(CERTS_FOLDER)
os.environ["SSL_CERT_FILE"] = CERTS["ca"]

box = harness.Box()
jos = box.jos
from service import Service, Reply, ERRORS  # noqa: E402

W = "\\c00??????"
SKIN_TITLE = "Vidrel"  # the title a screen shows before the retrieval sets one
B = "\\c000e91m9"


P = "jos.VidrelJos.ParsirajPodatke: "
NOT_JSON = P + by_version("ValueError: No JSON object could be decoded",
                                                         "JSONDecodeError: Expecting value: line 1 column 1 (char 0)")


def count(n):
    return "%sCount: %s%d" % (B, W, n)


class Retrieval(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service(key=KEY, token=TOKEN).start()
        jos.TMDB_URL_BASE = cls.service.base()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def setUp(self):
        self.session = box.new_session()
        self.service._script[:] = []
        del self.service.requests[:]
        self.shown = {}

    def open(self, *args):
        """Opens the screen and lets it run; what it showed is kept even when
        it closed, since a closed screen loses its widgets."""
        with harness.Capture() as out:
            screen = self.session.open(jos.VidrelJos, *args)
            shown = {}
            screen.onClose.append(lambda: shown.update(last=self.snapshot(screen)))
            box.run()
        box.printed.extend(out.lines())
        self.shown[id(screen)] = shown
        return screen, out.lines()

    @staticmethod
    def snapshot(screen):
        return (list(screen.mList), screen.getTitle(), screen["subTitle"].getText())

    def state(self, screen):
        """What the user saw last: lines, title, count label, and whether the
        screen is still up."""
        shown = self.shown.get(id(screen), {})
        lines, title, label = shown["last"] if "last" in shown else self.snapshot(screen)
        return lines, title, label, self.session.current_dialog is screen


class FromTheCatalogue(Retrieval):
    def test_movie_550_lists_its_similar_titles(self):
        screen, printed = self.open(550, "The Night Shift Club")
        self.assertEqual(printed, [])
        self.assertEqual(self.service.requests, ["/3/movie/550/similar?api_key=" + KEY])
        lines, title, label, is_open = self.state(screen)
        self.assertEqual(lines, [W + "Seven Doors Down", W + text(u"L\xe9on et la Lune"), W + "Signal in the Wires",
                                 W + text(u"Br\xfcckenbauer"), W + text(u"Noite de S\xe3o Jo\xe3o"),
                                 W + "  Dream Within a Dream  "])
        self.assertEqual(title, B + "Similar - The Night Shift Club")
        self.assertEqual(label, count(6))
        self.assertTrue(is_open)
        self.assertIs(screen["mList"].list, screen.mList)
        self.assertEqual(screen.data["total_results"], 6)

    def test_either_credential_lists_the_titles(self):
        # An API key goes in the address; a read-access token in the Authorization header, the address
        # then ending at .../similar.
        for credential, target, authorization in [
                (KEY, "/3/movie/550/similar?api_key=" + KEY, None),
                (TOKEN, "/3/movie/550/similar", "Bearer " + TOKEN)]:
            del self.service.requests[:], self.service.authorizations[:]
            with patched_setting("apiTMDB", credential):
                screen, printed = self.open(550, "Ref")
            self.assertEqual(printed, [])
            self.assertEqual(len(screen.mList), 6)
            self.assertEqual((self.service.requests, self.service.authorizations), ([target], [authorization]))

    def test_a_wrong_token_is_refused_and_masked(self):
        wrong = TOKEN[:-4] + "AAAA"
        with patched_setting("apiTMDB", wrong):
            screen, printed = self.open(550, "Ref")
        self.assertEqual(printed, [P + "HTTPError: HTTP Error 401: Unauthorized"])
        self.assertEqual(self.state(screen), ([], SKIN_TITLE, "", True))
        self.assertEqual(self.session.dialogs[-1].history[-1][2].split("\n")[1], "TMDB did not accept the API key.")
        # An error quoting the request's address and header shows the token masked.
        def urlopen2(request, timeout=None):
            raise IOError("cannot open %s with %r" % (request.get_full_url(), request.header_items()))
        with patched_setting("apiTMDB", TOKEN), patched_setting("urlopen2", urlopen2):
            screen, printed = self.open(550, "Ref")
        self.assertEqual(len(printed), 1, printed)
        self.assertNotIn(TOKEN, printed[0])
        self.assertIn("Bearer ****", printed[0])

    def test_refusals_say_which_key_and_which_title(self):
        config = box.path(harness.CFG)
        cases = [
            # (apiTMDB, id, kind, the dialog's middle line)
            (KEY, "550", "movie", None),  # the file's key, accepted
            ("", "550", "movie", "No API key is set: put a line tmdb_api=<your key> in %s." % config),
            ("n0tTheKey0123", "550", "movie", "TMDB did not accept the API key."),  # set at run time
            (KEY, "999999", "movie", "TMDB does not know the movie with id 999999."),
            (KEY, "999999", "tv", "TMDB does not know the TV series with id 999999."),
            (KEY, "550", "tv", "TMDB does not know the TV series with id 550."),  # a wrong kind for the id
        ]
        for key, tid, kind, sentence in cases:
            self.service.key = KEY
            with patched_setting("apiTMDB", key):
                screen, printed = self.open(tid, "Ref", kind)
            shown = [entry[2].split("\n") for entry in self.session.dialogs[-1].history if entry[0] == 3000]
            if sentence is None:
                self.assertEqual((printed, shown), ([], []), key)
                continue
            self.assertEqual(len(printed), 1, (key, tid, kind, printed))
            self.assertEqual(shown, [["Similar titles could not be loaded.", sentence, printed[0][len(P):]]],
                             (key, tid, kind))

    def test_a_key_refused_from_the_file_says_where_it_is(self):
        self.service.key = "anotherKeyAltogether0123"
        self.addCleanup(setattr, self.service, "key", KEY)
        screen, printed = self.open(550, "Ref")
        self.assertEqual(printed, [P + "HTTPError: HTTP Error 401: Unauthorized"])
        self.assertEqual(self.session.dialogs[-1].history[-1][2].split("\n")[1],
                         "TMDB did not accept the API key in %s." % box.path(harness.CFG))

    def test_series_lists_names(self):
        screen, printed = self.open(1399, "Crowns of Ash", "series")
        self.assertEqual(self.service.requests, ["/3/tv/1399/similar?api_key=" + KEY])
        self.assertEqual(self.state(screen), ([W + "Breaking Even", W + "Strange Lights on Maple Street",
                                               W + text(u"Yst\xe4v\xe4t ja naapurit")],
                                              B + "Similar - Crowns of Ash", count(3), True))

    def test_ok_hands_the_listed_line_over(self):
        screen, _printed = self.open(550, "Ref")
        self.session.keyPress("down")
        box.call(self.session.keyPress, "ok")
        search = self.session.current_dialog
        self.assertEqual(type(search).__name__, "VidrelAutoStart")
        self.assertEqual(search.text, W + text(u"L\xe9on et la Lune"))
        box.call(self.session.keyPress, "info")
        self.assertIs(self.session.current_dialog, search)  # INFO is the list screen's key only

    def test_duplicates_and_order_are_kept(self):
        screen, _printed = self.open(27205, "Dream")
        self.assertEqual(screen.mList, [W + "Signal in the Wires", W + "Signal in the Wires"])

    def test_no_similar_titles(self):
        screen, printed = self.open(13, "Bridge")
        self.assertEqual(self.state(screen), ([], B + "Similar - Bridge", count(0), True))
        self.assertEqual(printed, [])


class Replies(Retrieval):
    """Scripted replies and the screen each leaves: lines, title, label, open.
    Bad replies and network faults are the tables of test_replies."""

    def test_reply_table(self):
        entries = [{"title": "Alpha"}, {"title": "Beta Two"}, {"name": "no title"}, {"title": "Delta"},
                   {"title": "Epsilon"}]
        untouched = ([], SKIN_TITLE, "", True)
        cases = [
            ("worked example", Reply(200, {"results": [{"title": "Alpha"}, {"title": "Beta Two"}]}),
             ([W + "Alpha", W + "Beta Two"], B + "Similar - Ref", count(2), True), None),
            ("empty results", Reply(200, {"results": []}), ([], B + "Similar - Ref", count(0), True), None),
            ("null results", Reply(200, {"results": None}), ([], B + "Similar - Ref", count(0), True), None),
            ("false results", Reply(200, {"results": False}), ([], B + "Similar - Ref", count(0), True), None),
            ("no results member", Reply(200, {"page": 1}), ([], B + "Similar - Ref", count(0), False), None),
            ("third of five lacks a title", Reply(200, {"results": entries}),
             ([W + "Alpha", W + "Beta Two"], B + "Similar - Ref", count(2), False), None),
            ("top level is an array", Reply(200, [1, 2]), ([], B + "Similar - Ref", count(0), False), None),
            ("escaped non-ASCII title", Reply(200, b'{"results":[{"title":"L\\u00e9on"}]}'),
             ([W + text(u"L\xe9on")], B + "Similar - Ref", count(1), True), None),
            # An error status is a failed request: the screen stays as it was and says why.
            ("wrong key", Reply(401, ERRORS[401]), untouched, P + "HTTPError: HTTP Error 401: Unauthorized"),
            ("unknown id", Reply(404, ERRORS[404]), untouched, P + "HTTPError: HTTP Error 404: Not Found"),
            ("over the limit", Reply(429, ERRORS[429], headers=[("Retry-After", "10")]), untouched,
             P + "HTTPError: HTTP Error 429: Too Many Requests"),
            ("not JSON", "notjson", untouched, NOT_JSON),
        ]
        for name, reply, expected, line in cases:
            self.service.queue(reply)
            screen, printed = self.open(603, "Ref")
            self.assertEqual(self.state(screen), expected, name)
            self.assertEqual(printed, [line] if line else [], (name, printed))

    def test_series_entry_with_only_a_title_fails_the_listing(self):
        self.service.queue(Reply(200, {"results": [{"name": "Good", "title": "ignored"}, {"title": "only"}]}))
        screen, _printed = self.open(1399, "S", "tv")
        self.assertEqual(self.state(screen), ([W + "Good"], B + "Similar - S", count(1), False))

    def test_only_exact_movie_reads_titles(self):
        # WHAT is not "movie", so the name member is read.
        self.service.queue(Reply(200, {"results": [{"title": "T", "name": "N"}]}))
        screen = jos.VidrelJos(self.session, 1, "R", "tv")
        screen.WHAT = "Movie"
        box.call(screen.ParsirajPodatke)
        self.assertEqual(screen.mList, [W + "N"])
        self.assertEqual(self.service.requests, ["/3/Movie/1/similar?api_key=" + KEY])

    def test_failure_of_close_itself_is_contained(self):
        self.service.queue(Reply(200, {"page": 1}))
        screen = jos.VidrelJos(self.session, 1, "R")
        screen.close = lambda: {}["close broke"]
        printed = box.call(screen.ParsirajPodatke)
        self.assertEqual(printed, ["jos.VidrelJos.ParsirajPodatke: KeyError: 'close broke'"])
        self.assertEqual(screen.getTitle(), "")  # never laid out, never titled


class Faults(Retrieval):
    def test_failure_tells_the_user_through_the_dialog(self):
        with Service(key=KEY) as gone:
            base = gone.base()
        with harness_base(base):
            screen, printed = self.open(550, "Ref")
        refused = "URLError: <urlopen error [Errno %d] %s>" % (errno.ECONNREFUSED, os.strerror(errno.ECONNREFUSED))
        self.assertEqual(self.state(screen), ([], SKIN_TITLE, "", True))
        self.assertEqual(printed, ["jos.VidrelJos.ParsirajPodatke: " + refused])
        # The user is told too, once, after the waiting message.
        self.assertEqual(self.session.dialogs[-1].history[1:],
                         [(3000, "Similar", "Similar titles could not be loaded.\n"
                           "TMDB could not be reached. Check the box's network connection.\n" + refused,
                           "information")])

    def test_failure_message_that_cannot_be_shown_leaves_the_line(self):
        with Service(key=KEY) as gone:
            base = gone.base()

        def start(*args):
            if args[0] == 3000:
                raise RuntimeError("dialog gone")
        with harness_base(base), patched_setting("VidrelMessage", type("Broken", (jos.VidrelMessage,), {
                "start": lambda self, *args: start(*args)})):
            screen, printed = self.open(550, "Ref")
        self.assertEqual(self.state(screen), ([], SKIN_TITLE, "", True))
        self.assertEqual(len(printed), 1, printed)
        self.assertTrue(printed[0].startswith("jos.VidrelJos.ParsirajPodatke: URLError: "), printed)

    def test_listing_failures_show_no_failure_message(self):
        # A reply without results closes the screen, as before, and says
        # nothing more.
        self.service.queue(Reply(200, b'{"page": 1}'))
        screen, printed = self.open(550, "Ref")
        self.assertEqual(self.state(screen)[3], False)
        self.assertEqual([entry[0] for entry in self.session.dialogs[-1].history], [1000])

    def test_screen_closed_at_construction_survives_its_timer(self):
        screen, printed = self.open("", "Nothing")
        self.assertEqual(self.service.requests, [])
        self.assertIsNot(self.session.current_dialog, screen)


class Address(Retrieval):
    def test_id_and_key_cannot_change_path_or_query(self):
        with patched_setting("apiTMDB", KEY + "&page=2"):
            screen, printed = self.open("1/../2?x=#", "Ref")
        self.assertEqual(self.service.requests, ["/3/movie/1%2F..%2F2%3Fx%3D%23/similar?api_key=" + KEY + "%26page%3D2"])
        # The service sees one id it does not know and a key that is not its key: 401.
        self.assertEqual(self.state(screen), ([], SKIN_TITLE, "", True))
        self.assertEqual(printed, [P + "HTTPError: HTTP Error 401: Unauthorized"])

    def test_settings_are_read_at_the_moment_of_use(self):
        with patched_setting("apiTMDB", "other"):
            screen, printed = self.open(550, "Ref")
        self.assertEqual(self.service.requests, ["/3/movie/550/similar?api_key=other"])
        self.assertEqual(printed, [P + "HTTPError: HTTP Error 401: Unauthorized"])

    def test_a_base_without_its_last_slash_asks_the_same_address(self):
        base = self.service.base()
        self.assertTrue(base.endswith("/3/"), base)
        for given in (base[:-1], base + "/"):
            for credential, target in [(KEY, "/3/movie/550/similar?api_key=" + KEY),
                                       (TOKEN, "/3/movie/550/similar")]:
                del self.service.requests[:]
                with patched_setting("TMDB_URL_BASE", given), patched_setting("apiTMDB", credential):
                    screen, printed = self.open(550, "Ref")
                case = (given, credential[:4])
                self.assertEqual((printed, self.service.requests), ([], [target]), case)
                self.assertEqual(self.state(screen)[2:], (count(6), True), case)

    def test_setting_of_the_wrong_type_is_contained(self):
        with patched_setting("TMDB_URL_BASE", None):
            screen, printed = self.open(550, "Ref")
        self.assertEqual(printed, ["jos.VidrelJos.ParsirajPodatke: TypeError: TMDB_URL_BASE must be a string, not NoneType"])
        self.assertEqual(self.state(screen), ([], SKIN_TITLE, "", True))


class Https(Retrieval):
    def https(self, which):
        service = Service(key=KEY, tls=CERTS[which]).start()
        self.addCleanup(service.stop)
        return service

    def test_trusted_certificate(self):
        service = self.https("good")
        with harness_base(service.base("localhost")):
            screen, printed = self.open(550, "Ref")
        self.assertEqual(printed, [])
        self.assertEqual(len(screen.mList), 6)
        self.assertEqual(service.requests, ["/3/movie/550/similar?api_key=" + KEY])


class NoSecrets(Retrieval):
    def test_an_error_that_holds_the_address_is_printed_with_the_key_masked(self):
        # With no base, the address is no address: the interpreter's error
        # quotes it, key and all.
        with harness_base(""):
            screen, printed = self.open(550, "Ref")
        self.assertEqual(len(printed), 1, printed)
        self.assertTrue(printed[0].startswith("jos.VidrelJos.ParsirajPodatke: ValueError: unknown url type"), printed)
        self.assertIn("api_key=" + "*" * len(KEY), printed[0])
        self.assertNotIn(KEY, printed[0])

    def test_key_never_printed_in_any_retrieval_of_this_suite(self):
        with Service(key=KEY) as gone:
            base = gone.base()
        # A failure whose message would hold the address.
        with harness_base(base + "?api_key=" + KEY + "&"):
            self.open(550, "Ref")
        for line in box.printed + [box.load_output]:
            self.assertNotIn(KEY, line)


class BackgroundSetting(Retrieval):
    """TMDB_BACKGROUND is read when the retrieval starts: True, False, 0 or 1
    retrieve as ever; anything else fails the retrieval before any request,
    as a bad TMDB_TIMEOUT does."""

    def test_the_background_setting(self):
        truth = "TypeError: TMDB_BACKGROUND must be True or False, not "
        ranged = "ValueError: TMDB_BACKGROUND must be True or False (or an int 0 or 1), not "

        class Truthy(object):
            def __bool__(self):
                return True
            __nonzero__ = __bool__

        cases = [
            # (TMDB_BACKGROUND, None for a retrieval as ever, or the printed line's end)
            (False, None), (True, None), (0, None), (1, None),
            (2, ranged + "2"), (-1, ranged + "-1"), (2 ** 64 + 1, ranged + "18446744073709551617"),
            (1.0, truth + "float"), (0.0, truth + "float"), ("1", truth + "str"), ("True", truth + "str"),
            (None, truth + "NoneType"), ([True], truth + "list"), (Truthy(), truth + "Truthy"),
        ]
        if not harness.PY3:
            cases += [(eval("1L"), None), (eval("2L"), ranged + "2")]
        asked = []
        real = jos.urlopen2

        def urlopen2(url, timeout=None):
            asked.append(url)
            return real(url, timeout=timeout)

        for value, expected in cases:
            del asked[:]
            del self.service.requests[:]
            with patched_setting("TMDB_BACKGROUND", value), patched_setting("urlopen2", urlopen2):
                screen, printed = self.open(550, "Ref")
            dialog = [entry[2] for entry in self.session.dialogs[-1].history if entry[0] == 3000]
            if expected is None:
                self.assertEqual((printed, len(screen.mList), dialog), ([], 6, []), repr(value))
                self.assertEqual(len(asked), 1, repr(value))
                continue
            # One line, the generic two lines of the dialog, nothing asked and nothing listed.
            self.assertEqual(printed, [P + expected], repr(value))
            self.assertEqual(dialog, ["Similar titles could not be loaded.\n" + expected], repr(value))
            self.assertEqual((asked, self.service.requests), ([], []), repr(value))
            self.assertEqual(self.state(screen), ([], SKIN_TITLE, "", True), repr(value))


class LanguageSetting(Retrieval):
    """TMDB_LANGUAGE is read when the retrieval starts: "" asks as ever, a
    tag asks TMDB for its titles in that language, auto for the box's menu
    language; anything else fails the retrieval before any request."""

    def retrieve(self, language, credential=KEY, menu=None):
        """One retrieval of movie 550: (printed lines, lines listed, the one
        request's target, its Authorization header)."""
        del self.service.requests[:]
        del self.service.authorizations[:]
        with patched_setting("TMDB_LANGUAGE", language), patched_setting("apiTMDB", credential), \
                menu_language(menu):
            screen, printed = self.open(550, "Ref")
        self.assertEqual(len(self.service.requests), 1, (language, credential, menu))
        return printed, screen.mList, self.service.requests[0], self.service.authorizations[0]

    def test_the_default_asks_as_ever(self):
        self.assertEqual(jos.TMDB_LANGUAGE, "")
        self.assertIs(type(jos.TMDB_LANGUAGE), str)
        printed, lines, target, _ = self.retrieve(jos.TMDB_LANGUAGE)
        self.assertEqual((printed, target), ([], "/3/movie/550/similar?api_key=" + KEY))
        self.assertEqual(lines[0], W + "Seven Doors Down")

    def test_the_address_for_each_form(self):
        keyed = "/3/movie/550/similar?api_key=" + KEY
        bearer = "Bearer " + TOKEN
        for language, menu, credential, target, authorization in [
                ("", None, KEY, keyed, None),
                ("", None, TOKEN, "/3/movie/550/similar", bearer),
                ("de", None, KEY, keyed + "&language=de", None),
                ("de-DE", None, KEY, keyed + "&language=de-DE", None),
                ("pt-BR", None, TOKEN, "/3/movie/550/similar?language=pt-BR", bearer),
                (u"fr", None, KEY, keyed + "&language=fr", None),
                ("auto", "de_DE", KEY, keyed + "&language=de-DE", None),
                ("auto", "pt_BR", TOKEN, "/3/movie/550/similar?language=pt-BR", bearer),
                ("auto", "en_EN", KEY, keyed + "&language=en-US", None),
                ("auto", "en_GB", KEY, keyed + "&language=en-GB", None),
                ("auto", "sr_YU", KEY, keyed + "&language=sr", None),
                ("auto", "ku_KU", TOKEN, "/3/movie/550/similar?language=ku", bearer)]:
            case = (language, menu, credential[:4])
            printed, lines, got, header = self.retrieve(language, credential, menu)
            self.assertEqual((printed, got, header), ([], target, authorization), case)
            self.assertEqual(len(lines), 6, case)

    def test_the_titles_come_as_the_service_sends_them_for_the_language(self):
        # Where the service has no translation, the title comes in its original form.
        for language, menu, expected in [
                ("de", None, [u"Sieben T\xfcren weiter", u"L\xe9on und der Mond", u"Das Signal im Draht",
                              u"Br\xfcckenbauer", u"Noite de S\xe3o Jo\xe3o", u"  Dream Within a Dream  "]),
                ("auto", "pt_BR", [u"Sete Portas Abaixo", u"L\xe9on et la Lune", u"Signal in the Wires",
                                   u"Br\xfcckenbauer", u"Noite de S\xe3o Jo\xe3o", u"  Dream Within a Dream  "])]:
            printed, lines, _, _ = self.retrieve(language, menu=menu)
            self.assertEqual(printed, [])
            self.assertEqual(lines, [W + text(t) for t in expected], language)
            self.assertEqual(self.session.current_dialog["subTitle"].getText(), count(6))

    def test_auto_without_the_hosts_language_asks_for_none_and_says_so_once(self):
        # Each case in a fresh interpreter, since the line comes once per load: two retrievals,
        # both ask without a language and list, and the line comes at the first alone.
        notice = P + "TMDB_LANGUAGE is auto, but the box's menu language %s: the titles are asked for in " \
                     "TMDB's default language"
        cannot = "cannot be had (%s)"
        formed = 'is "%s", which is not of the form de_DE'
        cases = [
            # (the host's Components.Language, what the line says of it)
            ('sys.modules["Components.Language"] = None',
             cannot % by_version("ImportError: No module named Language",
                                 "ModuleNotFoundError: import of Components.Language halted; None in sys.modules")),
            ("import Components.Language\n"
             "class Failing(object):\n"
             "    def getLanguage(self):\n"
             "        raise RuntimeError('no language yet')\n"
             "Components.Language.language = Failing()",
             cannot % "RuntimeError: no language yet"),
            (MENU % "42", cannot % "TypeError: the menu language must be a string, not int"),
            (MENU % "''", formed % ""),
            (MENU % "'german'", formed % "german"),
            (MENU % "'de-DE'", formed % "de-DE"),
            (MENU % "'DE_de'", formed % "DE_de"),
            (MENU % "'de_DE\\n'", formed % "de_DE "),
            (MENU % repr(KEY), formed % ("*" * len(KEY))),
        ]
        root = harness.make_root()
        self.addCleanup(shutil.rmtree, root, True)
        for host, says in cases:
            rc, out, err = harness.run_fresh(AUTO_TWICE % host, root)
            self.assertEqual((rc, harness.own(err)), (0, ""), host)
            self.assertEqual(out.splitlines()[1:], [notice % says, "LISTED 1", "LISTED 1", "ASKED [False, False]"],
                             host)
        # An output that refuses the line stops no retrieval.
        rc, out, err = harness.run_fresh(AUTO_TWICE % REFUSING_OUTPUT, root)
        self.assertEqual((rc, harness.own(err)), (0, ""))
        self.assertEqual(out.splitlines()[1:], ["LISTED 1", "LISTED 1", "ASKED [False, False]"])

    def test_an_interrupt_from_the_hosts_language_goes_on(self):
        import Components.Language

        class Interrupting(object):
            def getLanguage(self):
                raise KeyboardInterrupt

        screen, printed = self.open(550, "Ref")
        del self.service.requests[:]
        with patched_setting("TMDB_LANGUAGE", "auto"):
            saved, Components.Language.language = Components.Language.language, Interrupting()
            try:
                with harness.Capture() as out:
                    self.assertRaises(KeyboardInterrupt, screen.ParsirajPodatke)
            finally:
                Components.Language.language = saved
        self.assertEqual((out.lines(), self.service.requests), ([], []))

    def test_bad_values_fail_before_any_request(self):
        typed = "TypeError: TMDB_LANGUAGE must be a string, not "
        formed = 'ValueError: TMDB_LANGUAGE must be "", auto or a language tag such as de or pt-BR, not "'
        cases = [
            (None, typed + "NoneType"), (1, typed + "int"), (["de"], typed + "list"),
            ("de_DE", formed + 'de_DE"'), ("DE", formed + 'DE"'), ("de-de", formed + 'de-de"'),
            ("deu", formed + 'deu"'), ("de-DEU", formed + 'de-DEU"'), ("Auto", formed + 'Auto"'),
            (" de", formed + ' de"'), ("de\n", formed + 'de "'), ("de&page=2", formed + 'de&page=2"'),
            ("de#x", formed + 'de#x"'), (u"d\xe9", formed + text(u'd\xe9"')), ("de\0DE", formed + 'de\\0DE"'),
            (KEY, formed + "*" * len(KEY) + '"'), ("x" * 200, formed + "x" * 100 + '"'),
        ]
        if harness.PY3:
            cases += [(b"de", typed + "bytes"), (u"de\udcff", formed[:-1] + "a text that has no UTF-8 form")]
        else:
            cases.append((u"de", None))
        for value, expected in cases:
            del self.service.requests[:]
            with patched_setting("TMDB_LANGUAGE", value):
                screen, printed = self.open(550, "Ref")
            if expected is None:
                self.assertEqual((printed, len(screen.mList)), ([], 6), repr(value))
                continue
            dialog = [entry[2] for entry in self.session.dialogs[-1].history if entry[0] == 3000]
            self.assertEqual(printed, [P + expected], repr(value))
            self.assertEqual(dialog, ["Similar titles could not be loaded.\n" + expected], repr(value))
            self.assertEqual(self.service.requests, [], repr(value))
            self.assertEqual(self.state(screen), ([], SKIN_TITLE, "", True), repr(value))


MENU = "from Components.Language import language\nlanguage.activateLanguage(%s)"
AUTO_TWICE = """
import json, sys, enigma
from StartEnigma import Session
enigma.mainloop.strict = False
%s
from Plugins.Extensions.Vidrel import jos
asked = []
class Reply(object):
    def read(self):
        return json.dumps({"results": [{"title": "A"}]}).encode("ascii")
    def close(self):
        pass
jos.urlopen2 = lambda url, timeout=None: asked.append("language=" in url) or Reply()
jos.TMDB_LANGUAGE = "auto"
for _ in range(2):
    screen = Session().open(jos.VidrelJos, 550, "Ref")
    enigma.mainloop.run_until_idle()
    print("LISTED %%d" %% len(screen.mList))
print("ASKED %%s" %% asked)
"""


REFUSING_OUTPUT = """
sys.modules["Components.Language"] = None
class Refusing(object):
    def __init__(self, stream):
        self.stream = stream
    def write(self, text):
        if "TMDB_LANGUAGE" in text:
            raise IOError("no room")
        self.stream.write(text)
    def __getattr__(self, name):
        return getattr(self.stream, name)
sys.stdout = Refusing(sys.stdout)"""


class menu_language(object):
    """The stand-in host's menu language, for the while (None: left as it is)."""

    def __init__(self, code):
        self.code = code

    def __enter__(self):
        if self.code is not None:
            from Components.Language import language
            self.language, self.saved = language, language.getLanguage()
            language.activateLanguage(self.code)

    def __exit__(self, *exc):
        if self.code is not None:
            self.language.activateLanguage(self.saved)


class patched_setting(object):
    def __init__(self, name, value):
        self.name, self.value = name, value

    def __enter__(self):
        self.saved = getattr(jos, self.name)
        setattr(jos, self.name, self.value)

    def __exit__(self, *exc):
        setattr(jos, self.name, self.saved)


def harness_base(base):
    return patched_setting("TMDB_URL_BASE", base)


if __name__ == "__main__":
    unittest.main()
