"""Bad replies, and every kind of failure as one table: each with the screen it
must leave (its lines, title, count label, whether it is still open), what
the module prints and what the dialog tells the viewer. Nothing crashes, and
no case waits past the time-out."""
import errno
import gzip
import io
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest

import harness
from harness import KEY, text, by_version
from test_retrieval import Retrieval, CERTS, W, B, SKIN_TITLE, count, box, patched_setting
from service import Service, Reply, ERRORS, SERVER_ERROR_PAGE  # noqa: E402
import nameserver  # noqa: E402

P = "jos.VidrelJos.ParsirajPodatke: "
UNTOUCHED = ([], SKIN_TITLE, "", True)


def closed(lines=()):
    """The guarded listing failed: the screen closes, titled and counted."""
    return (list(lines), B + "Similar - Ref", count(len(lines)), False)


def listed(lines):
    return (list(lines), B + "Similar - Ref", count(len(lines)), True)


def results(*entries):
    return Reply(200, {"results": list(entries)})


def raw(body, **kwargs):
    return Reply(200, body, **kwargs)


def gzipped(document):
    buffer = io.BytesIO()
    with gzip.GzipFile(fileobj=buffer, mode="wb") as f:
        f.write(json.dumps(document).encode("ascii"))
    return buffer.getvalue()


def chunked(body, size=7):
    parts = [b"%x\r\n%s\r\n" % (len(body[i:i + size]), body[i:i + size]) for i in range(0, len(body), size)]
    return b"".join(parts) + b"0\r\n\r\n"


class Starting(object):
    """A printed line given by its start: the operation and the error's type,
    where the rest is the interpreter's own words, which differ between releases."""

    def __init__(self, prefix):
        self.prefix = prefix


NOT_JSON = by_version("ValueError: No JSON object could be decoded",
                      "JSONDecodeError: Expecting value: line 1 column 1 (char 0)")
BIG_TITLE = u"x" * (1 << 20)
MANY = 100000
DEEP = b"[" * 100000 + b"]" * 100000
GOOD = json.dumps({"results": [{"title": "Chunked One"}, {"title": "Chunked Two"}]}).encode("ascii")


class ReplyTable(Retrieval):
    def test_bad_replies(self):
        # (name, reply, the screen it leaves, the printed line, or how it starts)
        cases = [
            ("truncated JSON", raw(b'{"results": [{"title": "A"}'), UNTOUCHED, P + by_version(
                "ValueError: Expecting object: line 1 column 27 (char 26)",
                "JSONDecodeError: Expecting ',' delimiter: line 1 column 28 (char 27)")),
            ("empty body", raw(b""), UNTOUCHED, P + NOT_JSON),
            ("null", raw(b"null"), closed(), None),
            ("an empty array", raw(b"[]"), closed(), None),
            ("results is a string", Reply(200, {"results": "abc"}), closed(), None),
            ("results is a number", Reply(200, {"results": 42}), closed(), None),
            ("results is an object", Reply(200, {"results": {"title": "A"}}), closed(), None),
            ("an entry is null", results({"title": "A"}, None), closed([W + "A"]), None),
            ("an entry is an array", results(["title", "A"]), closed(), None),
            ("an entry is a string", results("title"), closed(), None),
            ("a title is a number", results({"title": "A"}, {"title": 7}), closed([W + "A"]), None),
            ("a title is null", results({"title": None}), closed(), None),
            ("a title is an object", results({"title": {"en": "A"}}), closed(), None),
            ("a title is an array", results({"title": ["A"]}), closed(), None),
            ("a 1 MB title", results({"title": BIG_TITLE}), listed([W + text(BIG_TITLE)]), None),
            ("100,000 entries", Reply(200, {"results": [{"title": "T%d" % i} for i in range(MANY)]}),
             listed([W + "T%d" % i for i in range(MANY)]), None),
            # The interpreter's own words for the depth differ between releases: the type and the
            # operation are what the line must carry.
            ("arrays nested 100,000 deep", raw(DEEP), UNTOUCHED,
             Starting(P + by_version("RuntimeError: ", "RecursionError: "))),
            ("invalid UTF-8", raw(b'{"results": [{"title": "\xff\xfe"}]}'), UNTOUCHED, P + by_version(
                "UnicodeDecodeError: 'utf8' codec can't decode byte 0xff in position 0: invalid start byte",
                "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 24: invalid start byte")),
            # Python 3's reader knows the UTF-8 signature; Python 2's does not.
            ("a byte-order mark", raw(b'\xef\xbb\xbf{"results": [{"title": "A"}]}'),
             by_version(UNTOUCHED, listed([W + "A"])), by_version(P + NOT_JSON, None)),
            ("a gzip body", raw(gzipped({"results": [{"title": "A"}]}), headers=[("Content-Encoding", "gzip")]),
             UNTOUCHED, P + by_version(NOT_JSON, "UnicodeDecodeError: 'utf-8' codec can't decode byte 0x8b in "
                                                 "position 1: invalid start byte")),
            ("an HTML error page", Reply(500, SERVER_ERROR_PAGE, content_type="text/html"), UNTOUCHED,
             P + "HTTPError: HTTP Error 500: Internal Server Error"),
            ("an HTML page with 200", raw(b"<html><body>maintenance</body></html>", content_type="text/html"),
             UNTOUCHED, P + NOT_JSON),
            ("a chunked reply", raw(chunked(GOOD), length=False, headers=[("Transfer-Encoding", "chunked")]),
             listed([W + "Chunked One", W + "Chunked Two"]), None),
            # Python 2's reader takes the early end for the end of a whole body.
            ("a length longer than the body", raw(GOOD, length=len(GOOD) + 100),
             by_version(listed([W + "Chunked One", W + "Chunked Two"]), UNTOUCHED),
             by_version(None, P + "IncompleteRead: IncompleteRead(%d bytes read, 100 more expected)" % len(GOOD))),
            ("a length shorter than the body", raw(GOOD, length=20), UNTOUCHED, P + by_version(
                "ValueError: Unterminated string starting at: line 1 column 15 (char 14)",
                "JSONDecodeError: Unterminated string starting at: line 1 column 15 (char 14)")),
            ("no length, closed at the end", raw(GOOD, length=False), listed([W + "Chunked One", W + "Chunked Two"]),
             None),
            ("an error without a body", Reply(503, b""), UNTOUCHED, P + "HTTPError: HTTP Error 503: Service Unavailable"),
        ]
        for name, reply, expected, line in cases:
            self.service.queue(reply)
            screen, printed = self.open(603, "Ref")
            self.assertEqual(self.state(screen), expected, (name, printed))
            if isinstance(line, Starting):
                self.assertEqual(len(printed), 1, (name, printed))
                self.assertTrue(printed[0].startswith(line.prefix), (name, line.prefix, printed))
                self.assertTrue(printed[0][len(line.prefix):].strip(), (name, printed))  # and says what
            else:
                self.assertEqual(printed, [line] if line else [], (name, printed))


# What the dialog's middle line says for each kind of failure.
UNREACHABLE = "TMDB could not be reached. Check the box's network connection."
TIMED_OUT = "TMDB did not answer in time."
UNVERIFIED = "The connection to TMDB could not be verified. Check the box's date and time."
# The box's key, from its configuration file, refused.
KEY_REFUSED = "TMDB did not accept the API key in %s." % box.path(harness.CFG)
UNKNOWN_TITLE = "TMDB does not know the movie with id 680."
BUSY = "TMDB is busy. Try again in a moment."
UNAVAILABLE = "TMDB is not available at the moment."
UNREADABLE = "TMDB sent a reply that could not be read."
OTHER = None  # M9's two lines: no sentence
BOUND = 2  # TMDB_TIMEOUT for the table: each row waits less than BOUND + SLACK
# The steps around the wait (the screen's start-up, the report) take a few
# milliseconds natively; on a box's CPU under emulation several times more.
SLACK = 3.0 if os.environ.get("JOS_EMULATED") == "1" else 1.0
IN_NAMESPACE = os.environ.get("JOS_RESOLVER_NAMESPACE") == "1"


def retrievals():
    """How many of the module's request threads live: those whose outermost
    frame is the worker's body."""
    found = 0
    for frame in sys._current_frames().values():
        while frame.f_back is not None:
            frame = frame.f_back
        found += frame.f_code.co_name == "jos_retrieval"
    return found


class KindTable(Retrieval):
    """Each kind of failure, and a few that succeed: the screen it leaves,
    the dialog's lines, the diagnostic line, and how long the user-interface
    thread waited, with TMDB_TIMEOUT = 2. The name-server rows need a
    private mount namespace: the test runs itself again inside one, with a
    stand-in name server that answers "no such name", or nothing at all."""

    def test_kinds(self):
        if not IN_NAMESPACE:
            conf = nameserver.resolv_conf()
            self.addCleanup(shutil.rmtree, os.path.dirname(conf), True)
            command = nameserver.namespace_command(
                [os.environ.get("JOS_WRAPPER", sys.executable), "-m", "unittest", "-v", "test_replies.KindTable"], conf)
            if command is not None:
                env = dict(os.environ, JOS_RESOLVER_NAMESPACE="1", JOS_NAME_SERVER=nameserver.ADDRESS)
                process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                out = process.communicate()[0].decode("utf-8", "replace")
                harness.seen(out)
                self.assertEqual(process.returncode, 0, out)
                self.assertIn("test_kinds", out)
                return
            sys.stderr.write("no private mount namespace here: the name-server rows are left out\n")
        self.maxDiff = None
        self.run_table(with_name_server=IN_NAMESPACE)

    def run_table(self, with_name_server):
        tls = {}
        for which in ("untrusted", "expired", "wrong_host"):
            tls[which] = Service(key=KEY, tls=CERTS[which]).start()
            self.addCleanup(tls[which].stop)
        other = Service(key=KEY).start(host="127.0.0.2")  # another host on loopback
        self.addCleanup(other.stop)
        with Service(key=KEY) as gone:
            refused = gone.base()
        here = self.service.base()
        elsewhere = other.base("127.0.0.2")
        loop = [Reply(302, b"", headers=[("Location", here + "movie/680/similar?api_key=" + KEY)])
                for _ in range(12)]
        ok = listed([W + "The Night Shift Club"])
        cases = [
            # (name, base address, what is queued, trickle interval, the screen it leaves,
            #  the dialog's sentence, a part of the diagnostic line)
            ("a refused connection", refused, [], 0, UNTOUCHED, UNREACHABLE, "Errno %d" % errno.ECONNREFUSED),
            # Python 2's reader takes the reset for the end of a short body.
            ("a reset halfway", here, ["reset"], 0, UNTOUCHED, by_version(UNREADABLE, UNREACHABLE), ""),
            ("a closed connection", here, ["close"], 0, UNTOUCHED, UNREACHABLE,
             by_version("BadStatusLine", "RemoteDisconnected")),
            ("a stall", here, ["stall"], 0, UNTOUCHED, TIMED_OUT, ""),  # the socket's time-out or the bound, first
            ("a trickle past the bound", here, ["trickle"], 0.5, UNTOUCHED, TIMED_OUT, "no complete reply within 2 s"),
            ("a body trickling past the bound", here, ["trickle_body"], 0.5, UNTOUCHED, TIMED_OUT,
             "no complete reply within 2 s"),
            ("a trickle within the bound", here, ["trickle"], 0.001, ok, None, None),
            ("an untrusted certificate", tls["untrusted"].base("localhost"), [], 0, UNTOUCHED, UNVERIFIED,
             "CERTIFICATE_VERIFY_FAILED"),
            ("an expired certificate", tls["expired"].base("localhost"), [], 0, UNTOUCHED, UNVERIFIED,
             by_version("CERTIFICATE_VERIFY_FAILED", "certificate has expired")),
            ("a certificate for another host", tls["wrong_host"].base("localhost"), [], 0, UNTOUCHED, UNVERIFIED,
             "match"),
            ("a wrong key", here, [Reply(401, ERRORS[401])], 0, UNTOUCHED, KEY_REFUSED,
             "HTTPError: HTTP Error 401: Unauthorized"),
            ("a forbidden request", here, [Reply(403, ERRORS[401])], 0, UNTOUCHED, KEY_REFUSED, "HTTP Error 403"),
            ("an unknown title", here, [Reply(404, ERRORS[404])], 0, UNTOUCHED, UNKNOWN_TITLE,
             "HTTPError: HTTP Error 404: Not Found"),
            ("over the limit", here, [Reply(429, ERRORS[429], headers=[("Retry-After", "10")])], 0, UNTOUCHED, BUSY,
             "HTTP Error 429"),
            ("an internal error", here, [Reply(500, SERVER_ERROR_PAGE, content_type="text/html")], 0, UNTOUCHED,
             UNAVAILABLE, "HTTP Error 500"),
            ("service offline", here, [Reply(503, ERRORS[503])], 0, UNTOUCHED, UNAVAILABLE, "HTTP Error 503"),
            ("a redirect loop", here, loop, 0, UNTOUCHED, UNAVAILABLE, "infinite loop. The last 30x error message was: Found"),
            ("a redirect without a place", here, [Reply(301, b"")], 0, UNTOUCHED, UNAVAILABLE, "HTTP Error 301"),
            ("a redirect to another host", here,
             [Reply(302, b"", headers=[("Location", elsewhere + "movie/680/similar?api_key=" + KEY)])], 0, ok,
             None, None),
            ("a body that is not JSON", here, ["notjson"], 0, UNTOUCHED, UNREADABLE, NOT_JSON),
            ("an HTML page with 200", here, [raw(b"<html><body>maintenance</body></html>", content_type="text/html")],
             0, UNTOUCHED, UNREADABLE, NOT_JSON),
            ("a setting of the wrong type", None, [], 0, UNTOUCHED, OTHER,
             "TypeError: TMDB_URL_BASE must be a string, not NoneType"),
        ]
        if with_name_server:
            cases += [
                ("a name that does not resolve", "http://no-such-host.example/3/", [], 0, UNTOUCHED, UNREACHABLE,
                 "URLError: <urlopen error"),
                ("a name server that never answers", "http://tmdb.silent.test/3/", [], 0, UNTOUCHED, TIMED_OUT,
                 "no complete reply within 2 s"),
            ]
            server = nameserver.NameServer().start()
            self.addCleanup(server.stop)
        default_timeout = socket.getdefaulttimeout()
        for name, base, script, interval, expected, sentence, part in cases:
            self.service._script[:] = []
            if script:
                self.service.queue(*script)
            self.service.trickle_interval = interval
            with patched_setting("TMDB_URL_BASE", base), patched_setting("TMDB_TIMEOUT", BOUND):
                started = time.time()
                screen, printed = self.open(680, "Ref")
                waited = time.time() - started
            self.assertEqual(self.state(screen), expected, name)
            shown = [entry for entry in self.session.dialogs[-1].history if entry[0] == 3000]
            if part is None:
                self.assertEqual((printed, shown), ([], []), name)
            else:
                self.assertEqual(len(printed), 1, (name, printed))
                self.assertTrue(printed[0].startswith(P), (name, printed))
                self.assertIn(part, printed[0], (name, printed))
                # The dialog: what failed, why in words a viewer can act on, and the error line.
                lines = ["Similar titles could not be loaded."] + ([sentence] if sentence else [])
                lines.append(printed[0][len(P):])
                self.assertEqual(shown, [(3000, "Similar", "\n".join(lines), "information")], (name, shown))
            # Whatever the service or the resolver does, the wait ends at the bound.
            self.assertLess(waited, BOUND + SLACK, name)
            # The time-out is the request's own, not the process's.
            self.assertEqual(socket.getdefaulttimeout(), default_timeout, name)
        # No refused certificate let a request through.
        for which in ("untrusted", "expired", "wrong_host"):
            self.assertEqual(tls[which].requests, [], which)
        for line in box.printed:
            self.assertNotIn(KEY, line)
        # What was let go at the bound ends by itself: a read has its socket shut, and the
        # resolver gives up after its own tries (two of five seconds here). One worker that
        # finished in time stays for the next retrieval.
        deadline = time.time() + 25
        while retrievals() > 1 and time.time() < deadline:
            time.sleep(0.1)
        self.assertLessEqual(retrievals(), 1)


if __name__ == "__main__":
    unittest.main()
