import sys, unittest, time, random, threading
import harness, hostile
from test_replies import retrievals
box = harness.Box()
from service import Service
svc = Service(key=harness.KEY).start()
box.jos.TMDB_URL_BASE = svc.base()
rng = random.Random(20270104)
real_spoil = hostile.spoil
info = {}
def spoil(r, box_, jos, screen, service, urls):
    before = dict(jos.__dict__); sb = dict(screen.__dict__); wb = dict(screen)
    out = sys.stdout
    undo = real_spoil(r, box_, jos, screen, service, urls)
    info["jos"] = [(k, type(v).__name__) for k, v in jos.__dict__.items() if before.get(k, object()) is not v]
    info["screen"] = [(k, type(v).__name__) for k, v in screen.__dict__.items() if sb.get(k, object()) is not v] + [k for k in sb if k not in screen.__dict__]
    info["widgets"] = [(k, type(v).__name__) for k, v in dict(screen).items() if wb.get(k, object()) is not v] + [k for k in wb if k not in screen]
    info["stdout"] = sys.stdout is not out
    info["script"] = list(service._script)
    return undo
hostile.spoil = spoil
real_choice = None

tally = hostile.Tally()
stdout = sys.stdout
last = 0
enigma = box.enigma
Real = enigma.eSocketNotifier
log = []
class N(Real):
    def __init__(self, *a, **k):
        log.append(("made", a[0]))
        Real.__init__(self, *a, **k)
        log.append(("running", self._running))
    def stop(self):
        log.append(("stop", self._fd))
        Real.stop(self)
enigma.eSocketNotifier = N
real_drain = hostile.drain
def drain(b, t):
    loop = b.enigma.mainloop
    log.append(("drain-before", [fd for fd, n in loop.running_notifiers()], loop.strict))
    try:
        real_drain(b, t)
    except BaseException as e:
        log.append(("drain-raised", repr(e)[:200])); raise
    log.append(("drain-after", [fd for fd, n in loop.running_notifiers()]))
hostile.drain = drain
for index in range(67):
    seed = rng.getrandbits(64)
    del log[:]
    if index == 66:
        import traceback
        real_run = hostile.drain
    try:
        hostile.one_case(box, svc, random.Random(seed), tally, True)
    except hostile.Failure as f:
        print("FAIL", index, f); break
    n = retrievals()
    if index in (65, 66): sys.stderr.write("LOG %r raised %r\n" % (log, tally.raised))
    if n > last:
        # look at the worker frames
        sys.stderr.write("case %d: %d workers seed %d %r\n" % (index, n, seed, info))
        last = n
    if n >= 4:
        time.sleep(1.0)
        if retrievals() >= 4:
            sys.stderr.write("stuck at case %d\n" % index)
            for tid, frame in sys._current_frames().items():
                f = frame; chain = []
                while f is not None:
                    chain.append("%s:%d" % (f.f_code.co_name, f.f_lineno)); f = f.f_back
                if chain[-1].startswith("jos_retrieval"):
                    sys.stderr.write("WORKER " + " < ".join(chain) + "\n")
            break
        last = retrievals()
svc.stop()
