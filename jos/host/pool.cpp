// The request workers.
//
// A worker's body is Python code compiled here once: while it may block
// (the resolver, connect, TLS, reads) its stack holds the interpreter's own
// frames alone, so a thread the interpreter ends at its exit unwinds nothing
// of ours. It loops: it waits on a lock of its own, takes its job, runs
// urlopen2(request, timeout=...) and reads the whole body (or up to the
// job's "limit"), puts the body or
// the error in the job, drops the reply (whose finalizer runs there, inside
// the caller's bound) and finishes.
//
// What a worker is, is one field, changed only with the interpreter's lock
// held and in steps that run no Python code, so the worker and the waiting
// side can never both think the other decides:
//
//   kFree    waiting at its lock for the next job (at most one such worker)
//   kBusy    handed a job; the waiting side waits for it
//   kDone    finished in time: it marked itself so and wrote its byte in one
//            step; the waiting side has not ended its wait yet
//   kLetGo   the waiting side ended its wait first; the worker ends as soon
//            as its call returns, and writes no byte
//   kEnding  told to end (a second free worker is not kept)
//   kEnded   its thread has ended, and its pipe is closed
//
// The waiting side ends its wait once (End): it finds kDone and takes the
// byte, or finds kBusy and makes it kLetGo. The worker finishes once a job
// (Finish): it finds kBusy and makes it kDone, or finds kLetGo and ends.
// Whichever comes second sees what the first did. Held, and counted against
// kMaxWorkers, are kBusy, kDone and kLetGo: a worker told to end or free is
// not held, whether or not its thread has run since.
//
// Each pipe is the worker's own and is closed by the pool alone, when no one
// waits on it: by the worker's thread as it ends (kEnded). A fork's child
// has none of the workers' threads: it forgets them and closes its copies
// of their pipes, but only a descriptor that is still the very pipe (by
// its identity in /proc), never a number the child has since used for
// something else; without /proc it leaves them alone.
#include "jos/host/pool.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "jos/host/names.hpp"
#include "jos/py/boundary.hpp"
#include "jos/py/call.hpp"
#include "jos/py/error.hpp"
#include "jos/py/unlocked.hpp"

namespace jos::host::pool {

using py::Ref;

namespace {

const py::Name kAcquire{"acquire"};
const py::Name kAllocateLock{"allocate_lock"};
const py::Name kCancelled{"cancelled"};
const py::Name kFileno{"fileno"};
const py::Name kRelease{"release"};
const py::Name kResponse{"response"};
const py::Name kStartNewThread{"start_new_thread"};

enum class State { kFree, kBusy, kDone, kLetGo, kEnding, kEnded };

bool IsHeld(State s) { return s == State::kBusy || s == State::kDone || s == State::kLetGo; }

struct Worker {
  Ref lock;  // released to hand the job (or none: end) over
  Ref job;   // the job handed, until the worker takes it
  State state = State::kFree;
  int read_end = -1;
  int write_end = -1;
  std::string identity;  // the pipe's, as /proc names it, for a fork's child
};

constexpr const char* kCapsule = "jos.worker";

Worker* Of(PyObject* capsule) { return static_cast<Worker*>(PyCapsule_GetPointer(capsule, kCapsule)); }

void CloseEnds(Worker& w) {
  if (w.read_end >= 0) ::close(w.read_end);
  if (w.write_end >= 0) ::close(w.write_end);
  w.read_end = w.write_end = -1;
}

// The worker's body. Every name it uses is bound when it is made, so that
// nothing it needs can be torn down under it while the interpreter exits.
constexpr const char* kWorkerSource = R"(
def make(take, finish, exc_info, let_go_of_frames, exc_clear):
    def jos_retrieval(w, go):
        while 1:
            go.acquire()
            job = take(w)
            if job is None:
                return
            # Whatever the call raises (an old-style instance on Python 2
            # too) or returns, and whatever its error does when it is looked
            # at, the job is finished: the worker never ends holding its
            # place.
            try:
                serve(job)
            except:
                job["error"] = exc_info()[:2] + (None,)
                if let_go_of_frames is not None:
                    try:
                        let_go_of_frames(job["error"][1])
                    except:
                        pass
                if exc_clear is not None:
                    exc_clear()
            if not finish(w, job):
                return
            job = None

    def serve(job):
        reply = None
        try:
            reply = job["call"](job["request"], timeout=job["timeout"])
            job["response"] = reply
            if "cancelled" not in job:
                # A job with a limit reads no further than one byte past it.
                job["body"] = reply.read(job["limit"]) if "limit" in job else reply.read()
        except:
            error = exc_info()
            # Told without its traceback: the frames' hold on what they
            # held (the reply among them) goes here, inside the bound, not
            # where the error is told.
            job["error"] = (error[0], error[1], None)
            if let_go_of_frames is not None:
                try:
                    let_go_of_frames(error[1])
                except:
                    pass
            error = None
            if exc_clear is not None:
                exc_clear()
        job.pop("response", None)
        if reply is not None:
            try:
                reply.close()
            except:
                pass
        reply = None

    return jos_retrieval

def let_go_of_frames(error):
    # The error and those it was raised from, or in handling of, or for;
    # a field that cannot be read is not followed.
    def field(e, name):
        try:
            return getattr(e, name, None)
        except BaseException:
            return None

    seen = []
    while error is not None and len(seen) < 8 and not any(e is error for e in seen):
        seen.append(error)
        try:
            error.__traceback__ = None
        except BaseException:
            pass
        nexts = [field(error, "__cause__"), field(error, "__context__"), field(error, "reason")]
        error = None
        for candidate in nexts:
            if isinstance(candidate, BaseException) and not any(e is candidate for e in seen):
                error = candidate
                break
)";

// take(w): the job handed over, or None when the worker is to end (it then
// closes its pipe: no one waits on it).
PyObject* TakeJob(PyObject*, PyObject* capsule) {
  Worker* w = Of(capsule);
  if (w == nullptr) return nullptr;
  Ref job = std::move(w->job);
  if (!job || job.get() == Py_None) {
    w->state = State::kEnded;
    CloseEnds(*w);
    Py_RETURN_NONE;
  }
  return job.release();
}

// finish(w, job): True when the job was done in time (the mark and the byte
// in one step), False when it was let go (the worker ends).
PyObject* Finish(PyObject*, PyObject* args) {
  PyObject* capsule = nullptr;
  PyObject* job = nullptr;
  if (!PyArg_ParseTuple(args, "OO", &capsule, &job)) return nullptr;
  Worker* w = Of(capsule);
  if (w == nullptr) return nullptr;
  if (w->state != State::kBusy) {
    w->state = State::kEnded;
    CloseEnds(*w);
    // The caller has let the job go: what it holds (a body, an error) goes
    // here and now, on the worker.
    if (PyDict_Check(job)) PyDict_Clear(job);
    Py_RETURN_FALSE;
  }
  w->state = State::kDone;
  const char byte = 'x';
  while (::write(w->write_end, &byte, 1) < 0 && errno == EINTR) {
  }
  Py_RETURN_TRUE;
}

PyMethodDef kTakeDef = {"take", TakeJob, METH_O, nullptr};
PyMethodDef kFinishDef = {"finish", Finish, METH_VARARGS, nullptr};

// Kept for the process's life, never released at C++ teardown.
struct Pool {
  Ref serve;         // the compiled body
  Ref start_thread;  // the thread module's start_new_thread
  Ref allocate_lock;
  std::vector<Ref> workers;  // every worker not known to have ended
  pid_t pid = 0;             // the process they were started in
  // Every worker whose capsule lives, ended ones included: what the module
  // holds is reachable from its own data, not only from the interpreter's.
  std::vector<Worker*> every;
};
Pool& g_pool = *new Pool;

void Forget(std::vector<Worker*>& every, Worker* w) {
  for (auto it = every.begin(); it != every.end(); ++it) {
    if (*it == w) {
      every.erase(it);
      return;
    }
  }
}

Ref Module(const char* name) { return py::Require(PyImport_ImportModule(name)); }

void MakeServe() {
  Ref globals = py::Require(PyDict_New());
  py::Check(PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()));
  Ref code = py::Require(Py_CompileString(kWorkerSource, "jos/host/pool.cpp", Py_file_input));
#if PY_MAJOR_VERSION >= 3
  Ref ran = py::Require(PyEval_EvalCode(code.get(), globals.get(), globals.get()));
#else
  Ref ran = py::Require(PyEval_EvalCode(reinterpret_cast<PyCodeObject*>(code.get()), globals.get(), globals.get()));
#endif
  Ref make = Ref::borrow(PyDict_GetItemString(globals.get(), "make"));
  if (!make) throw py::SystemError("the retrieval's worker was not made");
  Ref take = py::Require(PyCFunction_New(&kTakeDef, nullptr));
  Ref finish = py::Require(PyCFunction_New(&kFinishDef, nullptr));
  Ref sys = Module("sys");
  // Python 3 lets go of the tracebacks the error and its chain hold;
  // Python 2 has no such chain, and clears the thread's own error instead,
  // which a frame keeps there for as long as its loop runs.
  Ref let_go = py::kPython3 ? Ref::borrow(PyDict_GetItemString(globals.get(), "let_go_of_frames")) : py::None();
  if (!let_go) throw py::SystemError("the retrieval's worker was not made");
  Ref exc_clear = py::kPython3 ? py::None() : py::Require(PyObject_GetAttrString(sys.get(), "exc_clear"));
  Ref serve = py::Call(make, {take, finish, py::Require(PyObject_GetAttrString(sys.get(), "exc_info")), let_go,
                              exc_clear});
  Ref thread = Module(py::kThreadModule);
  g_pool.start_thread = py::GetAttr(thread, kStartNewThread);
  g_pool.allocate_lock = py::GetAttr(thread, kAllocateLock);
  g_pool.serve = std::move(serve);
}

// What descriptor fd is, as /proc names it ("pipe:[4711]"); empty when
// that cannot be told. (Read through the descriptor's link rather than
// stat, whose symbol is newer than a box's C library.)
std::string Identity(int fd) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  char target[128];
  const ssize_t n = ::readlink(path, target, sizeof target - 1);
  if (n <= 0) return std::string();
  return std::string(target, static_cast<size_t>(n));
}

// Whether fd is still the pipe: a descriptor whose identity cannot be told
// is left alone.
bool StillThePipe(int fd, const std::string& identity) {
  return fd >= 0 && !identity.empty() && Identity(fd) == identity;
}

// After a fork the child has none of the parent's threads: it forgets them,
// and closes its copies of their pipes where they are still those pipes.
void ForgetAfterFork() {
  const pid_t pid = ::getpid();
  if (g_pool.pid == pid) return;
  for (const Ref& capsule : g_pool.workers) {
    Worker* w = Of(capsule.get());
    if (w == nullptr || w->state == State::kEnded) continue;
    for (int fd : {w->read_end, w->write_end}) {
      if (StillThePipe(fd, w->identity)) ::close(fd);
    }
    // The worker's thread is the parent's: nothing here closes for it.
    w->read_end = w->write_end = -1;
    w->state = State::kEnded;
  }
  g_pool.workers.clear();
  g_pool.pid = pid;
}

// Drops the workers that have ended.
void Prune() {
  std::vector<Ref> alive;
  for (Ref& capsule : g_pool.workers) {
    Worker* w = Of(capsule.get());
    if (w != nullptr && w->state != State::kEnded) alive.push_back(std::move(capsule));
  }
  g_pool.workers.swap(alive);
}

Ref FreeWorker() {
  for (const Ref& capsule : g_pool.workers) {
    if (Of(capsule.get())->state == State::kFree) return capsule;
  }
  return Ref();
}

[[noreturn]] void RaiseNoWorker() {
  char message[128];
  std::snprintf(message, sizeof message, "no request can start: %d earlier ones are still held up", kMaxWorkers);
  RaiseTimeout(message);
}

// The workers held: working for a waiting side, done and not yet taken
// back, or let go and still in their call.
int Held() {
  int held = 0;
  for (const Ref& capsule : g_pool.workers) held += IsHeld(Of(capsule.get())->state);
  return held;
}

// A new worker, busy from the start; its thread takes the job once the
// lock is released.
Ref NewWorker() {
  auto owned = std::make_unique<Worker>();
  Worker& w = *owned;
  w.state = State::kBusy;
  int ends[2];
  if (::pipe(ends) != 0) {
    PyErr_SetFromErrno(PyExc_OSError);
    throw py::PyErrOccurred();
  }
  w.read_end = ends[0];
  w.write_end = ends[1];
  for (int fd : ends) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(w.read_end, F_SETFL, ::fcntl(w.read_end, F_GETFL) | O_NONBLOCK);
  w.identity = Identity(w.read_end);
  Ref capsule = Ref::steal(PyCapsule_New(owned.get(), kCapsule, [](PyObject* c) {
    Worker* p = static_cast<Worker*>(PyCapsule_GetPointer(c, kCapsule));
    if (p != nullptr && p->state != State::kEnded) CloseEnds(*p);  // never started, or a fork's leftover
    Forget(g_pool.every, p);
    delete p;
  }));
  if (!capsule) {
    CloseEnds(w);
    throw py::PyErrOccurred();
  }
  g_pool.every.push_back(owned.release());
  // Counted as held from here, before anything that may let the lock go;
  // a failure leaves it ended, and its destructor closes the pipe of a
  // worker that never ran.
  g_pool.workers.push_back(capsule);
  try {
    w.lock = py::Call(g_pool.allocate_lock);
    py::CallMethod(w.lock, kAcquire);
    Ref args = py::Require(PyTuple_Pack(2, capsule.get(), w.lock.get()));
    Ref started = py::Require(
        PyObject_CallFunctionObjArgs(g_pool.start_thread.get(), g_pool.serve.get(), args.get(), nullptr));
  } catch (...) {
    CloseEnds(w);
    w.state = State::kEnded;
    throw;
  }
  return capsule;
}

// Takes the worker's byte: it is there once the worker is done.
void TakeByte(const Worker& w) {
  char byte;
  while (::read(w.read_end, &byte, 1) < 0 && errno == EINTR) {
  }
}

// Hands job (or None: end) over to a worker waiting at its lock.
void Hand(Worker& w, Ref job) {
  w.job = std::move(job);
  py::CallMethod(w.lock, kRelease);
}

// The socket under a reply, through the attributes the library's reply
// objects keep it in (fp, raw, _sock, sock); an empty Ref if none is
// reached. The socket is the interpreter's own socket type (_socket's), of
// which the library's socket class is a subclass on Python 3 and a wrapper
// (with the socket in _sock) on Python 2.
Ref SocketOf(const Ref& reply) {
  static const char* const kPath[] = {"fp", "raw", "_sock", "sock"};
  Ref socket_type = py::Require(PyObject_GetAttrString(Module("_socket").get(), "socket"));
  Ref at = reply;
  for (int depth = 0; depth < 8 && at; ++depth) {
    const int is_socket = PyObject_IsInstance(at.get(), socket_type.get());
    if (is_socket < 0) throw py::PyErrOccurred();
    if (is_socket) return at;
    Ref next;
    for (const char* name : kPath) {
      Ref found = Ref::steal(PyObject_GetAttrString(at.get(), name));
      if (found && found.get() != Py_None) {
        next = std::move(found);
        break;
      }
      if (!found) {
        // No such attribute (or one that fails to be read): the next name.
        // Anything not ordinary (an interrupt landing in a property's
        // code) goes on.
        py::Ordinary::SetAside();
      }
    }
    at = next;
  }
  return Ref();
}

// Shuts the reply's socket down, so that a read waiting on it ends now. The
// descriptor is read and shut down under the interpreter's lock, so the
// worker cannot close it in between (a closed socket gives -1).
void ShutDown(const Ref& reply) {
  Ref sock = SocketOf(reply);
  if (!sock) return;
  Ref fd = py::CallMethod(sock, kFileno);
  const long n = PyLong_AsLong(fd.get());
  if (n == -1 && PyErr_Occurred()) throw py::PyErrOccurred();
  if (n >= 0) ::shutdown(static_cast<int>(n), SHUT_RDWR);
}

}  // namespace

Ref Start(py::Handle job, bool& all_held) {
  all_held = false;
  if (!g_pool.serve) MakeServe();
  py::PrepareUnlocked();
  ForgetAfterFork();
  Prune();
  Ref worker = FreeWorker();
  if (!worker) {
    if (Held() >= kMaxWorkers) {
      all_held = true;
      RaiseNoWorker();
    }
    worker = NewWorker();
  }
  Worker& w = *Of(worker.get());
  w.state = State::kBusy;
  try {
    Hand(w, Ref::borrow(job.get()));
  } catch (const py::PyErrOccurred&) {
    w.job = Ref();
    w.state = State::kFree;  // it waits at its lock still, with no job
    throw;
  }
  return worker;
}

int ReadyDescriptor(py::Handle worker) { return Of(worker.get())->read_end; }

bool Done(py::Handle worker) { return Of(worker.get())->state == State::kDone; }

bool End(py::Handle worker, py::Handle job) {
  Worker& w = *Of(worker.get());
  if (w.state == State::kDone) {
    TakeByte(w);
    // One free worker is kept for the next retrieval; one more ends.
    if (FreeWorker()) {
      w.state = State::kEnding;
      py::ErrorScope keep;
      if (!py::RunPy([&] { Hand(w, py::None()); })) {
        PyErr_Clear();  // a lock's release, which runs no Python code
        w.state = State::kFree;  // not told to end after all: kept as well
      }
    } else {
      w.state = State::kFree;
    }
    return true;
  }
  if (w.state == State::kBusy) {
    w.state = State::kLetGo;
    // The worker is let go whatever follows. Shutting its socket down may
    // run the reply's Python code: an ordinary failure there leaves the
    // read to its own time-out, and anything else (an interrupt) goes on
    // to the caller, in place of an ordinary error on its way out, not of
    // one that is itself not ordinary.
    const bool pending = PyErr_Occurred() != nullptr;
    const bool pending_ordinary = pending && py::Ordinary::Pending();
    std::unique_ptr<py::PendingError> raised;
    {
      py::ErrorScope keep;
      if (PyDict_SetItem(job.get(), kCancelled.get().get(), Py_True) < 0) PyErr_Clear();
      if (!py::RunPy([&] {
            if (Ref reply = py::DictLookup(job, kResponse.get())) ShutDown(reply);
          })) {
        if (py::Ordinary::Pending() || (pending && !pending_ordinary)) {
          PyErr_Clear();
        } else {
          raised = std::make_unique<py::PendingError>(py::PendingError::TakeAsIs());
        }
      }
    }
    if (raised) std::move(*raised).Raise();  // the pending one, if any, is replaced
  }
  return false;
}

}  // namespace jos::host::pool
