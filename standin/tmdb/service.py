"""A stand-in for the web service's similar-titles interface, on loopback.

    python service.py [--port N] [--key KEY] [--tls CERT KEY] [--reply FILE] [--latency MS] [--any-poster]

It answers GET /3/movie/{id}/similar and GET /3/tv/{id}/similar from the
catalogue in catalogue.json (years, ratings, vote counts, overviews, some
of them long, some missing, some in made-up translations, and poster
paths), with the reply shape, headers and error bodies
of the real service: 401 for a wrong key or token, 404 for an unknown id.
As the real service does, it takes either credential: the API key as the
api_key query value, or the read-access token as "Authorization: Bearer".
A "language" query value (a tag such as de or pt-BR) gives the titles of the
catalogue's made-up translations in that language; a title without one comes
in its original form, as the real service sends it. Tests queue
replies and faults that the next requests get instead (see Reply and the
fault names below), and read back every request made.

It serves the catalogue's posters as the image service does, under an
image base of its own, image_base(): GET /t/p/w185{poster_path} gives a
small real picture, a JPEG or a PNG as the path says, one flat colour per
title, so that a picture shows which title it is; an unknown path is a 404.
Picture requests have a queue of their own (queue_picture), with the
faults above and "notimage" (a 200 whose body is HTML) and "huge" (a JPEG
of more than 1 MiB).

Runs on Python 2.7 and 3.
"""
import json
import os
import socket
import struct
import sys
import threading
import time
import zlib

try:
    from BaseHTTPServer import BaseHTTPRequestHandler, HTTPServer
    from SocketServer import ThreadingMixIn
    from urlparse import urlsplit, parse_qs
except ImportError:  # Python 3
    from http.server import BaseHTTPRequestHandler, HTTPServer
    from socketserver import ThreadingMixIn
    from urllib.parse import urlsplit, parse_qs

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import make_jpeg  # noqa: E402
DEFAULT_KEY = "demo0key0for0the0standin0service"
# A read-access token has a JSON web token's form: three base64url parts.
DEFAULT_TOKEN = ("eyJhbGciOiJIUzI1NiJ9.eyJhdWQiOiJzdGFuZGluIiwic2NvcGVzIjpbImFwaV9yZWFkIl19"
                 ".c3RhbmRpbi1zaWduYXR1cmUtbm90LWEtc2VjcmV0")
JSON_TYPE = "application/json;charset=utf-8"
PAGE_SIZE = 20

ERRORS = {
    401: {"status_code": 7, "status_message": "Invalid API key: You must be granted a valid key.",
          "success": False},
    404: {"status_code": 34, "status_message": "The resource you requested could not be found.",
          "success": False},
    429: {"status_code": 25,
          "status_message": "Your request count (#) is over the allowed limit of (40)."},
    503: {"status_code": 9, "status_message": "Service offline: This service is temporarily offline, try again later."},
}
REASONS = {200: "OK", 301: "Moved Permanently", 302: "Found", 401: "Unauthorized", 404: "Not Found",
           429: "Too Many Requests", 500: "Internal Server Error", 503: "Service Unavailable"}
SERVER_ERROR_PAGE = (b"<!DOCTYPE html><html><head><title>500 Internal Server Error</title></head>"
                     b"<body><h1>Internal Server Error</h1><p>Internal error.</p></body></html>")


def load_catalogue(path=None):
    with open(path or os.path.join(HERE, "catalogue.json"), "rb") as f:
        return json.loads(f.read().decode("utf-8"))


def json_bytes(document):
    return json.dumps(document, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


class Reply(object):
    """A scripted reply: status, body bytes and headers, sent as they are."""

    def __init__(self, status=200, body=b"", headers=None, content_type=JSON_TYPE, length=True):
        """length: True for the body's length, a number to announce another,
        False for no Content-Length header at all (a chunked reply, say)."""
        self.status = status
        self.body = body if isinstance(body, bytes) else json_bytes(body)
        self.headers = [("Content-Type", content_type)] if content_type else []
        self.headers += list(headers or [])
        if length is not False:
            self.headers.append(("Content-Length", str(len(self.body) if length is True else length)))


# Faults a test can queue by name:
#   "stall"    accept the request and answer nothing until the service stops
#   "reset"    send the headers and half the body, then reset the connection
#   "trickle"  send the reply one byte every `trickle_interval` seconds
#   "trickle_body"  send the headers at once, then the body one byte every
#              `trickle_interval` seconds
#   "notjson"  a 200 whose body is plain text
#   "close"    close the connection without a word
FAULTS = ("stall", "reset", "trickle", "trickle_body", "notjson", "close")
# And for pictures:
#   "notimage" a 200 whose body is an HTML page
#   "huge"     a 200 JPEG of more than 1 MiB
PICTURE_FAULTS = FAULTS + ("notimage", "huge")
IMAGE_PREFIX = "/t/p/w185"
POSTER_SIZE = (185, 278)


def png(width, height, rgb):
    """A flat-colour PNG: one filter byte and the pixels per row, deflated."""
    row = b"\x00" + bytes(bytearray(rgb)) * width
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def picture(path, colour, size=POSTER_SIZE):
    rgb = make_jpeg.parse_colour(colour)
    return png(size[0], size[1], rgb) if path.endswith(".png") else make_jpeg.jpeg(size[0], size[1], rgb)


class Service(object):
    def __init__(self, key=DEFAULT_KEY, catalogue=None, tls=None, trickle_interval=0.05, fixed=None,
                 token=DEFAULT_TOKEN, latency=0, any_poster=False):
        self.key = key
        self.latency = latency  # seconds before each answer, as a real round trip takes
        self.token = token
        self.fixed = fixed  # a Reply for every request not otherwise scripted
        self.catalogue = catalogue if catalogue is not None else load_catalogue()
        self.tls = tls  # (certfile, keyfile) to serve HTTPS
        self.trickle_interval = trickle_interval
        self.requests = []  # the raw request target of every request
        self.picture_requests = []  # the raw target of every picture request
        self.pictures = {}  # poster path -> body, beside the catalogue's own
        self.any_poster = any_poster  # a picture for any path, not only the catalogue's
        self._picture_script = []
        self.authorizations = []  # the Authorization header of every request, or None
        self._script = []
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._server = None
        self._thread = None

    # -- control ---------------------------------------------------------
    def queue(self, *items):
        """The next requests get these replies or faults, in order."""
        with self._lock:
            for item in items:
                if not isinstance(item, Reply) and item not in FAULTS:
                    raise ValueError("unknown fault %r" % (item,))
                self._script.append(item)

    def queue_picture(self, *items):
        """The next picture requests get these replies or faults, in order."""
        with self._lock:
            for item in items:
                if not isinstance(item, Reply) and item not in PICTURE_FAULTS:
                    raise ValueError("unknown fault %r" % (item,))
                self._picture_script.append(item)

    def start(self, port=0, host="127.0.0.1"):
        service = self

        class Handler(_Handler):
            pass

        Handler.service = service
        self._server = _Server((host, port), Handler)
        if self.tls:
            import ssl
            context = ssl.SSLContext(ssl.PROTOCOL_SSLv23)
            context.load_cert_chain(self.tls[0], self.tls[1])
            self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05})
        self._thread.daemon = True
        self._thread.start()
        return self

    @property
    def port(self):
        return self._server.server_address[1]

    def base(self, host=None):
        host = host or self._server.server_address[0]
        scheme = "https" if self.tls else "http"
        return "%s://%s:%d/3/" % (scheme, host, self.port)

    def image_base(self, host=None):
        """The base a poster path is put after, as TMDB_IMAGE_BASE."""
        return self.base(host)[:-len("/3/")] + IMAGE_PREFIX

    def stop(self):
        self._stopping.set()
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            for thread in getattr(self._server, "handlers", []):
                thread.join(5)  # a stall or a trickle ends at the stop, within its interval
            self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- replies ---------------------------------------------------------
    def next_scripted(self):
        with self._lock:
            return self._script.pop(0) if self._script else None

    def next_picture_scripted(self):
        with self._lock:
            return self._picture_script.pop(0) if self._picture_script else None

    def poster(self, path):
        """The picture of a poster path: a test's own, else the catalogue's."""
        if path in self.pictures:
            return self.pictures[path]
        for kind in self.catalogue.values():
            for entry in kind.values():
                if entry.get("poster_path") == path:
                    return picture(path, entry.get("colour", "808080"))
        if self.any_poster and path[:1] == "/" and path.endswith((".jpg", ".png")):
            return picture(path, "%06x" % (zlib.crc32(path.encode("utf-8")) & 0xFFFFFF))
        return None

    def answer_picture(self, target):
        path = urlsplit(target).path[len(IMAGE_PREFIX):]
        body = self.poster(path)
        if body is None:
            return Reply(404, b"<html><body>Not Found</body></html>", content_type="text/html")
        return Reply(200, body, content_type="image/png" if path.endswith(".png") else "image/jpeg")

    def answer(self, target, authorization=None):
        """The catalogue's reply to one request target."""
        parts = urlsplit(target)
        query = parse_qs(parts.query, keep_blank_values=True)
        segments = parts.path.split("/")
        if authorization is not None:
            if authorization != "Bearer %s" % self.token:
                return Reply(401, ERRORS[401])
        elif query.get("api_key", [None])[-1] != self.key:
            return Reply(401, ERRORS[401])
        if len(segments) != 5 or segments[:2] != ["", "3"] or segments[4] != "similar":
            return Reply(404, ERRORS[404])
        kind, title_id = segments[2], segments[3]
        entry = self.catalogue.get(kind, {}).get(title_id)
        if entry is None:
            return Reply(404, ERRORS[404])
        try:
            page = int(query.get("page", ["1"])[-1])
        except ValueError:
            page = 1
        similar = entry.get("similar", [])
        language = query.get("language", [""])[-1]
        results = [self.result(kind, str(i), language) for i in similar]
        results = [r for r in results if r is not None]
        pages = max(1, (len(results) + PAGE_SIZE - 1) // PAGE_SIZE)
        shown = results[(page - 1) * PAGE_SIZE:page * PAGE_SIZE]
        return Reply(200, {"page": page, "results": shown, "total_pages": pages,
                           "total_results": len(results)})

    def result(self, kind, title_id, language=""):
        entry = self.catalogue.get(kind, {}).get(title_id)
        if entry is None:
            return None
        title = translated(entry, language)
        common = {"adult": False, "backdrop_path": "/%s-backdrop.jpg" % title_id, "genre_ids": [18],
                  "id": int(title_id), "original_language": entry.get("original_language", "en"),
                  "overview": translated_overview(entry, language), "popularity": 10.5,
                  "poster_path": entry.get("poster_path"),
                  "vote_average": entry.get("vote_average", 0.0), "vote_count": entry.get("vote_count", 0)}
        if kind == "movie":
            common.update({"original_title": entry["title"], "release_date": entry.get("release_date", ""),
                           "title": title, "video": False})
        else:
            common.update({"first_air_date": entry.get("first_air_date", ""), "name": title,
                           "origin_country": ["US"], "original_name": entry["name"]})
        return common


def translated(entry, language):
    """The entry's title in a language: its translation for the whole tag
    (pt-BR), else for the tag's language (pt); else its original title."""
    original = entry["title"] if "title" in entry else entry["name"]
    translations = entry.get("translations", {})
    for tag in (language, language.split("-")[0]):
        if tag and tag in translations:
            return translations[tag]
    return original


def translated_overview(entry, language):
    """The entry's overview in a language, as translated() gives a title; ""
    when it has none, as the real service sends a missing one."""
    overviews = entry.get("overviews", {})
    for tag in (language, language.split("-")[0]):
        if tag and tag in overviews:
            return overviews[tag]
    return entry.get("overview", "")


class _Server(ThreadingMixIn, HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def process_request(self, request, client_address):
        # Each request's thread is kept, so that stop() can let it finish:
        # a process that ends with a handler still trickling leaves its
        # objects behind for a leak check to find.
        thread = threading.Thread(target=self.process_request_thread, args=(request, client_address))
        thread.daemon = True
        self.handlers = [t for t in getattr(self, "handlers", []) if t.is_alive()] + [thread]
        thread.start()

    def handle_error(self, request, client_address):
        pass  # a client that went away mid-reply is no news here


class _Handler(BaseHTTPRequestHandler):
    service = None
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        service = self.service
        if service.latency:
            service._stopping.wait(service.latency)
        if self.path.startswith(IMAGE_PREFIX + "/"):
            return self.get_picture()
        service.requests.append(self.path)
        service.authorizations.append(self.headers.get("Authorization"))
        item = service.next_scripted()
        if item is None:
            item = service.fixed or service.answer(self.path, self.headers.get("Authorization"))
        if isinstance(item, Reply):
            return self.send(item)
        getattr(self, "fault_" + item)()

    def get_picture(self):
        service = self.service
        service.picture_requests.append(self.path)
        item = service.next_picture_scripted()
        if item is None:
            return self.send(service.answer_picture(self.path))
        if isinstance(item, Reply):
            return self.send(item)
        if item == "notimage":
            return self.send(Reply(200, b"<!DOCTYPE html><html><body>A page, not a picture</body></html>",
                                   content_type="text/html"))
        if item == "huge":
            body = make_jpeg.jpeg(185, 278, (9, 9, 9))
            return self.send(Reply(200, body[:-2] + b"\x00" * (1024 * 1024) + body[-2:], content_type="image/jpeg"))
        getattr(self, "fault_" + item)()

    def faulted_reply(self):
        """What a fault sends part of: the picture, or the catalogue's reply."""
        if self.path.startswith(IMAGE_PREFIX + "/"):
            return self.service.answer_picture(self.path)
        return self.service.answer(self.path, self.headers.get("Authorization"))

    def head(self, reply):
        lines = ["HTTP/1.1 %d %s" % (reply.status, REASONS.get(reply.status, "Status"))]
        lines += ["%s: %s" % pair for pair in reply.headers]
        lines += ["Connection: close", "", ""]
        return "\r\n".join(lines).encode("latin-1")

    def send(self, reply):
        self.wfile.write(self.head(reply) + reply.body)
        self.close_connection = True

    def fault_stall(self):
        self.service._stopping.wait(120)
        self.close_connection = True

    def fault_close(self):
        self.close_connection = True

    def fault_notjson(self):
        self.send(Reply(200, b"this is not JSON", content_type="text/plain"))

    def fault_reset(self):
        reply = self.faulted_reply()
        self.wfile.write(self.head(reply) + reply.body[:len(reply.body) // 2])
        self.wfile.flush()
        # A zero linger turns the close into a reset.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True

    def fault_trickle(self, at_once=0):
        reply = self.faulted_reply()
        head = self.head(reply)
        data = head + reply.body
        if at_once:
            self.wfile.write(head)
            self.wfile.flush()
        for i in range(at_once and len(head), len(data)):
            if self.service._stopping.is_set():
                break
            try:
                self.wfile.write(data[i:i + 1])
                self.wfile.flush()
            except (IOError, OSError):
                break  # the client has gone
            time.sleep(self.service.trickle_interval)
        self.close_connection = True

    def fault_trickle_body(self):
        self.fault_trickle(at_once=1)


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description="Stand-in similar-titles service on 127.0.0.1.")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (default: a free one)")
    parser.add_argument("--key", default=DEFAULT_KEY, help="the API key it accepts")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="serve HTTPS with this certificate")
    parser.add_argument("--reply", metavar="FILE", help="answer every request with 200 and this file's bytes as JSON")
    parser.add_argument("--latency", type=float, default=0, metavar="MS",
                        help="wait this many milliseconds before each answer, as a real round trip takes")
    parser.add_argument("--any-poster", action="store_true",
                        help="serve a picture for any poster path, in a colour of its name's own")
    args = parser.parse_args(argv)
    fixed = None
    if args.reply:
        with open(args.reply, "rb") as f:
            fixed = Reply(200, f.read())
    service = Service(key=args.key, tls=tuple(args.tls) if args.tls else None, fixed=fixed,
                      latency=args.latency / 1000.0, any_poster=args.any_poster).start(args.port)
    sys.stdout.write("%s\n" % service.base())
    sys.stdout.flush()
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        service.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
