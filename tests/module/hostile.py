"""A seeded generator of hostile calls on the screen's operations.

Each case builds a fresh screen in the stand-in box, spoils some of its
state, of the module's settings and host names, or of the arguments, calls
one operation and puts everything back. A case passes when the call ends in a
Python exception or returns, the operations the host calls back let no
ordinary error (the Exception family) escape, nothing printed or raised holds
the key, and the interpreter still works afterwards.

    run(box, service, seed, calls) -> Tally

The same seed gives the same cases, so a failing case can be replayed alone
with replay(box, service, seed, index).
"""
import gc
import random
import sys
import traceback

from harness import KEY, Capture

CONTAINED = ("layoutFinished", "ParsirajPodatke", "key_ok", "key_ok1", "credit")
PLAIN = ("setCover", "setBackdrop", "clearList")
OPERATIONS = CONTAINED + PLAIN + ("__init__",)
PY3 = sys.version_info[0] >= 3
TEXT_TYPES = (str,) if PY3 else (str, unicode)  # noqa: F821  (Python 2)
MARK = "hostile-mark"

try:
    import ctypes
    CALL = ctypes.pythonapi.PyObject_Call
    CALL.restype = ctypes.py_object
    CALL.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.py_object]
except (ImportError, AttributeError):
    CALL = None


class Planted(Exception):
    """What the hostile objects raise: an ordinary error."""


class TracerStop(BaseException):
    """What a hostile trace function raises in the module's own frames."""


try:
    TRIP = ctypes.pythonapi.PyErr_SetInterrupt  # marks SIGINT as arrived, without running any Python
    TRIP.restype = None
    TRIP.argtypes = []
except (NameError, AttributeError):
    TRIP = None


class OddName(type):
    """A metaclass whose classes' __name__ is no text."""

    @property
    def __name__(cls):
        return 42


OddNamed = OddName("OddNamed", (object,), {})


class Collides(str):
    """A keyword whose hash is a parameter's: the argument parser compares it
    with that name, and its __eq__ empties the dicts it was told to."""

    def __new__(cls, name, targets):
        made = str.__new__(cls, "not_" + name)
        made.collides_with = name
        made.targets = targets
        return made

    def __hash__(self):
        return hash(self.collides_with)

    def __eq__(self, other):
        for target in self.targets:
            target.clear()
        return str.__eq__(self, other)

    def __ne__(self, other):
        return not self.__eq__(other)


class Interrupts(object):
    """Interrupts injected into a case: each must reach the caller."""

    def __init__(self):
        self.tripped = 0
        self.traced = 0

    def interrupting(self, *args, **kwargs):
        """A host call that is interrupted (SIGINT arrives) as it fails."""
        self.tripped += 1
        TRIP()
        raise Planted(MARK + " interrupted")

    def tracer(self, frame, event, arg):
        if frame.f_code.co_name.startswith("jos.VidrelJos."):
            self.traced += 1
            raise TracerStop()
        return self.tracer


# -- hostile objects ----------------------------------------------------------

def raiser():
    def fail(*args, **kwargs):
        raise Planted(MARK)
    return fail


class Spoiled(object):
    """An object whose chosen special methods raise or answer the wrong type."""

    def __init__(self, rng):
        self.how = dict((name, rng.choice(("raise", "wrong", "interrupt", "fine")))
                        for name in ("str", "len", "getattr", "eq", "call", "iter", "hash", "add", "getitem"))
        self.how["interrupt_ok"] = rng.random() < 0.1
        if not self.how["interrupt_ok"]:
            for name, value in list(self.how.items()):
                if value == "interrupt":
                    self.how[name] = "raise"

    def _act(self, name, fine, wrong):
        how = object.__getattribute__(self, "how")[name]
        if how == "raise":
            raise Planted(MARK + " " + name)
        if how == "interrupt":
            raise KeyboardInterrupt(MARK)
        if how == "wrong":
            return wrong
        return fine

    def __str__(self):
        return self._act("str", "spoiled", 42)

    __repr__ = __str__

    def __unicode__(self):
        return self._act("str", u"spoiled", 42)

    def __len__(self):
        return self._act("len", 1, "many")

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return self._act("getattr", raiser(), None)

    def __eq__(self, other):
        return self._act("eq", False, Spoiled)

    def __ne__(self, other):
        return self._act("eq", True, Spoiled)

    def __hash__(self):
        return self._act("hash", 7, "seven")

    def __call__(self, *args, **kwargs):
        return self._act("call", None, Spoiled)

    def __iter__(self):
        return self._act("iter", iter([]), 3)

    def __add__(self, other):
        return self._act("add", "spoiled", [])

    def __radd__(self, other):
        return self._act("add", "spoiled", [])

    def __getitem__(self, key):
        return self._act("getitem", "item", object())


class ListOfLies(list):
    """A list whose append, len or item access misbehaves."""

    def __init__(self, how, *args):
        list.__init__(self, *args)
        self.how = how

    def append(self, item):
        if self.how == "append":
            raise Planted(MARK + " append")
        list.append(self, item)

    def __len__(self):
        if self.how == "len":
            raise Planted(MARK + " len")
        if self.how == "negative":
            return -1
        return list.__len__(self)


class DictOfLies(dict):
    def __getitem__(self, key):
        raise Planted(MARK + " getitem %r" % (key,))


class Response(object):
    def __init__(self, body):
        self.body = body

    def read(self, *args):
        body = self.body
        if isinstance(body, Exception):
            raise body
        return body


class Mutator(object):
    """A value that changes a container the module is reading from while it
    is being read: when it is made text, looked up, compared or joined, it
    empties, shrinks or rebinds what it was told to, then answers as an
    ordinary text would. Set `targets` before the call."""

    def __init__(self, rng, answer="550"):
        self.rng = rng
        self.answer = answer
        self.targets = []  # the dicts and lists to disturb
        self.fired = 0

    def disturb(self):
        if self.fired > 3:
            return
        self.fired += 1
        for target in list(self.targets):
            how = self.rng.choice(("clear", "pop", "rebind", "nothing"))
            if isinstance(target, dict):
                if how == "clear":
                    target.clear()
                elif how == "pop" and target:
                    target.pop(self.rng.choice(list(target)), None)
                elif how == "rebind" and target:
                    target[self.rng.choice(list(target))] = "".join(["re", "bound"])
            elif isinstance(target, list):
                if how == "clear":
                    del target[:]
                elif how == "pop" and target:
                    target.pop()
                elif how == "rebind" and target:
                    target[0] = "".join(["re", "bound"])
        # Freed blocks are handed out again, so a dangling read sees other bytes.
        junk = [("#" * 40 + str(i))[:40] for i in range(50)]
        del junk

    def __str__(self):
        self.disturb()
        return self.answer

    __repr__ = __str__

    def __unicode__(self):
        self.disturb()
        return u"" + self.answer

    def __getitem__(self, key):
        self.disturb()
        return self.answer

    def __eq__(self, other):
        self.disturb()
        return other == self.answer

    def __ne__(self, other):
        return not self.__eq__(other)

    def __hash__(self):
        return hash(self.answer)

    def __radd__(self, other):
        self.disturb()
        return other + self.answer


class MutatingEntry(dict):
    """A reply entry whose title lookup disturbs the containers around it."""

    def __init__(self, mutator, member):
        dict.__init__(self, {member: "t"})
        self.mutator = mutator

    def __getitem__(self, key):
        self.mutator.disturb()
        return dict.__getitem__(self, key) if key in self else "missing"


def text_values(rng):
    return rng.choice([
        "550", "", " ", "0", "-1", "1/../2?x=#&api_key=" + KEY, "a" * 100000, "\x00nul", u"L\xe9on", u"\ud800",
        b"\xff\xfe", "tv", "series", "movie", "%s" % KEY, "\n\r\t", u"\u2603" * 1000,
    ])


def value(rng, depth=0):
    """Any value, ordinary or hostile."""
    roll = rng.random()
    if roll < 0.25:
        return text_values(rng)
    if roll < 0.5:
        return Spoiled(rng)
    choices = [None, 0, -1, 2 ** 100, 1.5, float("nan"), [], {}, (), object(), True, raiser(), OddNamed(),
               ListOfLies(rng.choice(("append", "len", "negative", "fine")), ["x"]), DictOfLies(),
               type("Weird", (object,), {}), sys, iter([1, 2])]
    if depth < 2:
        choices += [[value(rng, depth + 1) for _ in range(rng.randint(0, 4))],
                    dict((text_values(rng), value(rng, depth + 1)) for _ in range(rng.randint(0, 3)))]
    return rng.choice(choices)


MUTATORS = []  # made for the case at hand; one_case points them at its containers


def entry(rng, member):
    roll = rng.random()
    if roll < 0.1:
        mutator = Mutator(rng, "title")
        MUTATORS.append(mutator)
        return rng.choice([MutatingEntry(mutator, member), {member: mutator}])
    if roll < 0.15:
        # A key with the member's hash: a look-up of the member compares it
        # first, and its __eq__ disturbs the containers around the listing.
        mutator = Mutator(rng, member)
        made = {mutator: "hostile"}
        made[member] = rng.choice([u"Alpha", u"L\xe9on"])
        mutator.fired = 0  # making the entry compared it already
        MUTATORS.append(mutator)
        return made
    if roll < 0.5:
        return {member: rng.choice([u"Alpha", u"L\xe9on", "bytes title", u"", u"x" * 10000])}
    if roll < 0.7:
        return {member: value(rng)}
    if roll < 0.8:
        return DictOfLies({member: "t"})
    return value(rng)


def reply_data(rng):
    member = rng.choice(("title", "name"))
    roll = rng.random()
    if roll < 0.6:
        results = [entry(rng, member) for _ in range(rng.randint(0, 6))]
        if rng.random() < 0.2:
            results = ListOfLies(rng.choice(("len", "fine")), results)
        return {"results": results}
    if roll < 0.75:
        return {"results": value(rng)}
    if roll < 0.85:
        return DictOfLies()
    return value(rng)


# -- spoiling the state -------------------------------------------------------

SCREEN_ATTRIBUTES = ("mList", "cacheDialog", "timer", "timer2", "session", "tmbdID", "WHAT", "mTitle", "cur",
                     "data", "close", "setTitle", "setCover", "setBackdrop", "onLayoutFinish", "key_ok1")
WIDGETS = ("mList", "subTitle", "description", "mCover", "mBackdrop", "actions")
SETTINGS = ("apiTMDB", "TMDB_URL_BASE", "TMDB_TIMEOUT", "bcolors", "version", "_", "urlopen2", "json",
            "LoadPixmap", "eTimer", "Label", "Pixmap", "MenuList", "ActionMap", "VidrelMessage", "Screen",
            "fileExists", "os")


class Dialog(object):
    """A message dialog whose start misbehaves or calls back into the screen."""

    def __init__(self, rng, screen_ref):
        self.how = rng.choice(("raise", "reenter", "clear", "fine", "wrong_arity"))
        self.target = rng.choice(CONTAINED + PLAIN)
        self.screen_ref = screen_ref
        self.depth = 0

    def start(self, *args):
        if self.how == "raise":
            raise Planted(MARK + " start")
        if self.how == "wrong_arity" and len(args) != 1:
            raise TypeError("start() takes 2 positional arguments")
        if self.how == "clear":
            self.screen_ref[0].mList[:] = []
        if self.how == "reenter" and self.depth < 3:
            self.depth += 1
            try:
                getattr(self.screen_ref[0], self.target)()
            finally:
                self.depth -= 1


class Current(object):
    """A list widget whose getCurrent misbehaves."""

    def __init__(self, rng, screen_ref):
        self.how = rng.choice(("clear", "raise", "value", "reenter"))
        self.rng = rng
        self.screen_ref = screen_ref
        self.list = []

    def getCurrent(self):
        screen = self.screen_ref[0]
        if self.how == "clear":
            del screen.mList[:]
            return None
        if self.how == "raise":
            raise Planted(MARK + " getCurrent")
        if self.how == "reenter":
            screen.clearList()
            return "line"
        return value(self.rng)

    def setList(self, lines):
        self.list = lines


def fake_urlopen(rng, urls):
    how = rng.choice(("data", "data", "raise_with_url", "bad_read", "wrong_type", "not_callable"))
    if how == "not_callable":
        return value(rng)

    def urlopen2(url, *args, **kwargs):
        urls.append(url)
        if how == "raise_with_url":
            raise Planted("cannot open %s" % (url,))
        if how == "bad_read":
            return Response(rng.choice([Planted(MARK + " read"), None, 12, u"\ufeff{}", b"{", b"\xff"]))
        if how == "wrong_type":
            return value(rng)
        return Response(b"{}")
    return urlopen2


class FakeJson(object):
    def __init__(self, data):
        self.data = data

    def loads(self, body):
        data = self.data
        if isinstance(data, Exception):
            raise data
        return data


def spoil(rng, box, jos, screen, service, urls):
    """Spoils a few things; returns the undo steps."""
    undo = []
    screen_ref = [screen]

    def set_setting(name, new):
        missing = object()
        old = jos.__dict__.get(name, missing)
        if new is missing:
            jos.__dict__.pop(name, None)
        else:
            setattr(jos, name, new)
        undo.append(lambda: jos.__dict__.pop(name, None) if old is missing else setattr(jos, name, old))

    for _ in range(rng.randint(0, 3)):
        roll = rng.random()
        if roll < 0.25:
            name = rng.choice(SCREEN_ATTRIBUTES)
            if rng.random() < 0.4:
                try:
                    delattr(screen, name)
                except AttributeError:
                    pass
            else:
                special = {
                    "mList": lambda: rng.choice([(), None, (x for x in ["a", "b"]), "abc",
                                                 ListOfLies(rng.choice(("append", "len", "negative")), ["a"]),
                                                 ["line one", value(rng)]]),
                    "cacheDialog": lambda: rng.choice([Dialog(rng, screen_ref), object(), value(rng)]),
                    "close": lambda: rng.choice([raiser(), lambda: screen.clearList(), value(rng)]),
                }
                setattr(screen, name, special.get(name, lambda: value(rng))())
        elif roll < 0.4:
            name = rng.choice(WIDGETS)
            if rng.random() < 0.4:
                screen.pop(name, None)
            else:
                screen[name] = Current(rng, screen_ref) if name == "mList" and rng.random() < 0.6 else value(rng)
        elif roll < 0.8:
            name = rng.choice(SETTINGS)
            if name == "urlopen2":
                set_setting(name, fake_urlopen(rng, urls))
            elif name == "json":
                set_setting(name, FakeJson(rng.choice([reply_data(rng), reply_data(rng), Planted(MARK)])))
            elif name == "bcolors":
                plain = type("bcolors", (object,), {})
                if rng.random() < 0.5:
                    plain.BLUE = value(rng)
                    plain.WHITE = value(rng)
                set_setting(name, rng.choice([plain, None, value(rng)]))
            elif name == "TMDB_TIMEOUT":
                set_setting(name, rng.choice([None, -1, "20", value(rng), 1e9, 0.5]))
            elif name == "TMDB_URL_BASE":
                set_setting(name, rng.choice([None, 5, "", "http://", "http://127.0.0.1:1/3/", u"http://\u2603/",
                                              "ftp://127.0.0.1:1/", value(rng)]))
            else:
                set_setting(name, object() if rng.random() < 0.2 else value(rng))
        elif roll < 0.9:
            saved = sys.stdout
            sys.stdout = rng.choice([None, object(), Spoiled(rng), Capture()])
            undo.append(lambda saved=saved: setattr(sys, "stdout", saved))
        else:
            # a reply from the real service over loopback, or one of its faults
            service.queue(rng.choice(["close", "notjson", "reset"]))
    return undo


# -- the cases ----------------------------------------------------------------

class Failure(AssertionError):
    pass


class Tally(object):
    def __init__(self):
        self.calls = 0
        self.waits = 0  # retrievals that waited in the main loop
        self.raised = {}
        self.contained_lines = 0

    def __str__(self):
        kinds = ", ".join("%s %d" % pair for pair in sorted(self.raised.items()))
        return "%d calls, %d contained diagnostic lines, %d waits in the main loop; raised: %s" % (
            self.calls, self.contained_lines, self.waits, kinds or "none")


def arguments(rng, session):
    """Arguments for the constructor: mostly sound, sometimes not."""
    if rng.random() < 0.15:
        # Every argument by keyword, some of them disturbing the very dict
        # they came in, which one_case hands through as a C caller would.
        kwargs = {"session": session, "tmbdID": Mutator(rng, rng.choice(["550", ""])),
                  "mTitle": Mutator(rng, "Ref"), "movieOrSeries": rng.choice([Mutator(rng, "tv"), "movie"])}
        # Held by the dict alone, so that emptying it frees them.
        for item in kwargs.values():
            if isinstance(item, Mutator):
                item.targets.append(kwargs)
        if rng.random() < 0.3:
            # A key the parser meets while it looks a parameter up, which empties the dict.
            kwargs[Collides(rng.choice(["session", "tmbdID", "mTitle", "movieOrSeries"]), [kwargs])] = "x" * 3
        return [], kwargs
    args = [rng.choice([session, session, value(rng)]), rng.choice(["550", 550, value(rng)]),
            rng.choice(["Ref", value(rng)]), rng.choice(["movie", "tv", value(rng)])]
    if rng.random() < 0.2:
        del args[rng.randint(0, 4):]
    if rng.random() < 0.1:
        args += [value(rng) for _ in range(rng.randint(1, 3))]
    kwargs = {}
    if rng.random() < 0.15:
        kwargs[rng.choice(["mTitle", "movieOrSeries", "tmbdID", "nope", "self"])] = value(rng)
    return args, kwargs


def drain(box, tally):
    """Runs the main loop until no wait of the module's is left on it (each
    is bounded by TMDB_TIMEOUT). An interrupt the case arranged may land in
    the loop's own code: it is raised once the waits are over, as a box's
    loop would go on to them first."""
    loop = box.enigma.mainloop
    if loop.running_notifiers():
        tally.waits += 1
    interrupted = None
    for _ in range(10):
        try:
            loop.run_until(lambda: not loop.running_notifiers(), 30)
            break
        except KeyboardInterrupt as error:
            interrupted = interrupted or error
    if interrupted is not None:
        raise interrupted


def one_case(box, service, rng, tally, background=False):
    jos = box.jos
    session = box.new_session()
    service._script[:] = []
    screen = jos.VidrelJos(session, rng.choice(["550", "1399", "27205"]), "Ref",
                           rng.choice(["movie", "tv"]))
    urls = []
    op = rng.choice(OPERATIONS)
    before = sys.stdout
    del MUTATORS[:]
    undo = []
    if background:
        saved_background = jos.TMDB_BACKGROUND
        jos.TMDB_BACKGROUND = True
        undo.append(lambda: setattr(jos, "TMDB_BACKGROUND", saved_background))
    undo += spoil(rng, box, jos, screen, service, urls)
    interrupts = Interrupts()
    tracing = False
    if TRIP is not None and rng.random() < 0.05:
        name = rng.choice(("fileExists", "LoadPixmap", "_", "urlopen2", "Label", "eTimer", "VidrelMessage"))
        old = jos.__dict__.get(name)
        setattr(jos, name, interrupts.interrupting)
        undo.append(lambda name=name, old=old: setattr(jos, name, old))
    elif PY3 and rng.random() < 0.03:
        tracing = True
    if PY3 and rng.random() < 0.02:
        # The module's own holder type, its __new__ replaced from Python: an empty holder.
        # (From 3.10 on the type refuses it.)
        holder = type(jos.VidrelJos.__dict__[rng.choice(CONTAINED)])
        own_new = holder.__dict__["__new__"]
        try:
            holder.__new__ = staticmethod(lambda cls: object.__new__(cls))
        except TypeError:
            pass
        else:
            undo.append(lambda holder=holder, own_new=own_new: setattr(holder, "__new__", own_new))
        try:
            rng.choice([lambda: holder()(screen), lambda: holder().__get__(screen, type(screen))])()
        except TypeError:
            pass
    # What the mutators may disturb: the screen, its dict of widgets, its
    # list, and the reply they are part of.
    containers = [screen, screen.__dict__]
    lines = screen.__dict__.get("mList")
    if isinstance(lines, list):
        containers.append(lines)
    reply = getattr(jos.__dict__.get("json"), "data", None)
    if isinstance(reply, dict):
        containers.append(reply)
        if isinstance(reply.get("results"), list):
            containers.append(reply["results"])
    for mutator in MUTATORS:
        mutator.targets.extend(rng.sample(containers, min(2, len(containers))))
    escaped = None
    saved_stdout = sys.stdout
    if saved_stdout is before:
        out = Capture()
    else:  # the case spoiled sys.stdout itself
        out = saved_stdout if isinstance(saved_stdout, Capture) else None
    try:
        if out is not None:
            sys.stdout = out
        try:
            if op == "__init__":
                args, kwargs = arguments(rng, session)
                target = screen if rng.random() < 0.3 else jos.VidrelJos.__new__(jos.VidrelJos)
                if kwargs and CALL is not None and rng.random() < 0.5:
                    # As a C caller: the keyword dict itself reaches the method.
                    CALL(jos.VidrelJos.__init__, tuple([target] + args), kwargs)
                else:
                    jos.VidrelJos.__init__(target, *args, **kwargs)
            elif rng.random() < 0.05 and PY3:
                # an operation called on something that is not a screen
                getattr(jos.VidrelJos, op)(value(rng))
            elif rng.random() < 0.03:
                getattr(jos.VidrelJos, op)(screen, value(rng))
            else:
                # through the class: the case may have shadowed the method
                if tracing:
                    sys.settrace(interrupts.tracer)
                try:
                    getattr(jos.VidrelJos, op)(screen)
                finally:
                    sys.settrace(None)
            # An interrupt that arrived is handled at the next line at the latest.
            for _ in range(200):
                pass
        except BaseException as error:  # noqa: B902  everything is recorded, nothing crashes
            escaped = error
            where = traceback.format_exc()
        if background:
            # The wait's outcome comes from the loop, the case's spoils still in place.
            try:
                drain(box, tally)
            except BaseException as error:  # noqa: B902
                if escaped is None:
                    escaped = error
                    where = traceback.format_exc()
        if out is not None:
            sys.stdout = saved_stdout
    finally:
        for step in reversed(undo):
            step()
        service._script[:] = []
    tally.calls += 1
    if interrupts.tripped and not isinstance(escaped, KeyboardInterrupt):
        raise Failure("%s: an interrupt that arrived in a failing host call did not reach the caller (%r)"
                      % (op, escaped))
    if interrupts.traced and not isinstance(escaped, TracerStop):
        raise Failure("%s: a trace function's exception did not reach the caller (%r)" % (op, escaped))
    printed = out.text if out is not None else ""
    tally.contained_lines += printed.count("jos.VidrelJos.")
    if escaped is not None:
        name = type(escaped).__name__
        tally.raised[name] = tally.raised.get(name, 0) + 1
        message = safe_text(escaped)
        if KEY in message:
            raise Failure("the key in an error of %s: %s" % (op, message))
        ordinary = isinstance(escaped, Exception) and not isinstance(escaped, Failure)
        if op in CONTAINED and ordinary and not is_argument_error(escaped):
            raise Failure("%s let %s escape: %s\n%s" % (op, name, message, where))
        if isinstance(escaped, Failure):
            raise escaped
    if KEY in printed:
        raise Failure("the key printed by %s: %r" % (op, printed[:500]))
    for url in urls:
        check_url(url)
    # The interpreter still works: objects, the collector, a dict.
    assert sum(i * i for i in range(10)) == 285
    assert {"a": 1}.get("a") == 1


def is_argument_error(error):
    return isinstance(error, TypeError) and ("argument" in str(error) or "given" in str(error))


def safe_text(error):
    try:
        return "%s: %s" % (type(error).__name__, str(error))
    except BaseException:  # noqa: B902  a hostile message may not even turn into text
        return type(error).__name__


def check_url(url):
    if not isinstance(url, TEXT_TYPES):
        raise Failure("the address is not text: %r" % (url,))
    # Whatever apiTMDB holds (the key within a longer text, say) goes in the query value, encoded;
    # the key stands in the path only where a case made a screen attribute of it.
    before_query = url.split("?api_key=", 1)[0]
    if KEY in before_query and "api_key=" + KEY not in url:
        raise Failure("the key outside its query value: %s" % url)


def run(box, service, seed, calls, progress=None, background=False):
    """The seeded cases; with background, each retrieval waits in the main
    loop (TMDB_BACKGROUND on), which then runs until the wait is over."""
    rng = random.Random(seed)
    tally = Tally()
    stdout = sys.stdout
    for index in range(calls):
        case_seed = rng.getrandbits(64)
        try:
            one_case(box, service, random.Random(case_seed), tally, background)
            if sys.stdout is not stdout:
                raise Failure("sys.stdout was left replaced")
        except Failure as failure:
            raise Failure("case %d of seed %d (replay(box, service, %d, %d, %r)): %s" % (
                index, seed, seed, index, background, failure))
        if index % 500 == 0:
            gc.collect()
            if progress:
                progress(index, tally)
    return tally


def replay(box, service, seed, index, background=False):
    rng = random.Random(seed)
    for _ in range(index):
        rng.getrandbits(64)
    tally = Tally()
    one_case(box, service, random.Random(rng.getrandbits(64)), tally, background)
    return tally
