"""Bad replies and network faults, as one table: each with the screen it must
leave (its lines, title, count label, whether it is still open) and what the
module prints. Nothing crashes, and no case waits past the time-out."""
import errno
import gzip
import io
import json
import socket
import time
import unittest

from harness import KEY, text, by_version
from test_retrieval import Retrieval, CERTS, W, B, SKIN_TITLE, count, box, patched_setting
from service import Service, Reply, SERVER_ERROR_PAGE  # noqa: E402

P = "jos.VidrelJos.ParsirajPodatke: "
UNTOUCHED = ([], SKIN_TITLE, "", True)
TIME_OUT = 1.0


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


NOT_JSON = by_version("ValueError: No JSON object could be decoded",
                      "JSONDecodeError: Expecting value: line 1 column 1 (char 0)")
BIG_TITLE = u"x" * (1 << 20)
MANY = 100000
DEEP = b"[" * 100000 + b"]" * 100000
GOOD = json.dumps({"results": [{"title": "Chunked One"}, {"title": "Chunked Two"}]}).encode("ascii")


class ReplyTable(Retrieval):
    def test_bad_replies(self):
        # (name, reply, the screen it leaves, the printed line or a prefix of it)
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
            ("arrays nested 100,000 deep", raw(DEEP), UNTOUCHED, P + by_version(
                "RuntimeError: maximum recursion depth exceeded while decoding a JSON array from a byte string",
                "RecursionError: maximum recursion depth exceeded while decoding a JSON array from a unicode "
                "string")),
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
             P + NOT_JSON),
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
            ("an error without a body", Reply(503, b""), UNTOUCHED, P + NOT_JSON),
        ]
        for name, reply, expected, line in cases:
            self.service.queue(reply)
            screen, printed = self.open(603, "Ref")
            self.assertEqual(self.state(screen), expected, (name, printed))
            self.assertEqual(printed, [line] if line else [], (name, printed))


class FaultTable(Retrieval):
    def test_faults(self):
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
        loop = [Reply(302, b"", headers=[("Location", here + "movie/603/similar?api_key=" + KEY)])
                for _ in range(12)]
        cases = [
            # (name, base address, faults queued, the screen it leaves, the printed line's start and a part of it)
            ("a refused connection", refused, [], UNTOUCHED, "URLError: <urlopen error [Errno %d]" % errno.ECONNREFUSED),
            ("a reset halfway", here, ["reset"], UNTOUCHED, ""),
            ("a stall", here, ["stall"], UNTOUCHED, "timed out"),
            ("a trickle within the time-out", here, ["trickle"], listed([W + "The Night Shift Club"]), None),
            ("a closed connection", here, ["close"], UNTOUCHED, by_version("BadStatusLine", "RemoteDisconnected")),
            ("a host name that does not resolve", "http://no-such-host.invalid/3/", [], UNTOUCHED,
             "URLError: <urlopen error"),
            ("an untrusted certificate", tls["untrusted"].base("localhost"), [], UNTOUCHED,
             "CERTIFICATE_VERIFY_FAILED"),
            ("an expired certificate", tls["expired"].base("localhost"), [], UNTOUCHED,
             by_version("CERTIFICATE_VERIFY_FAILED", "certificate has expired")),
            ("a certificate for another host", tls["wrong_host"].base("localhost"), [], UNTOUCHED, "match"),
            ("a redirect to another host", here,
             [Reply(302, b"", headers=[("Location", elsewhere + "movie/680/similar?api_key=" + KEY)])],
             listed([W + "The Night Shift Club"]), None),
            ("a redirect loop", here, loop, UNTOUCHED, NOT_JSON),
            ("a redirect without a place", here, [Reply(301, b"")], UNTOUCHED, NOT_JSON),
        ]
        # Resolving a host name is the system resolver's, which the connect
        # time-out does not bound.
        unbounded = {"a host name that does not resolve"}
        default_timeout = socket.getdefaulttimeout()
        for name, base, script, expected, part in cases:
            self.service._script[:] = []
            if script:
                self.service.queue(*script)
            self.service.trickle_interval = 0.001
            with patched_setting("TMDB_URL_BASE", base), patched_setting("TMDB_TIMEOUT", TIME_OUT):
                started = time.time()
                screen, printed = self.open(680, "Ref")
                waited = time.time() - started
            self.assertEqual(self.state(screen), expected, name)
            if part is None:
                self.assertEqual(printed, [], name)
            else:
                self.assertEqual(len(printed), 1, (name, printed))
                self.assertTrue(printed[0].startswith(P), (name, printed))
                self.assertIn(part, printed[0], (name, printed))
            # A stall waits one time-out; nothing waits much past it.
            if name not in unbounded:
                self.assertLess(waited, TIME_OUT + 4, name)
            # The time-out is the request's own, not the process's.
            self.assertEqual(socket.getdefaulttimeout(), default_timeout, name)
        # No refused certificate let a request through.
        for which in ("untrusted", "expired", "wrong_host"):
            self.assertEqual(tls[which].requests, [], which)
        for line in box.printed:
            self.assertNotIn(KEY, line)


if __name__ == "__main__":
    unittest.main()
