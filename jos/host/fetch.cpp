// One request within one bound. The request runs on a worker thread, and
// the user-interface thread waits for it at most the bound: name
// resolution, connect, TLS, redirects and every read together. A socket
// time-out bounds each step alone, and the system resolver is not bounded
// by anything a caller can set, so the wait cannot be made on the caller's
// thread without changing process-wide state (the default time-out, signal
// handlers).
//
// The worker's body is Python code compiled here once: while it may block
// (the resolver, connect, TLS, reads) its stack holds the interpreter's own
// frames alone, so a thread the interpreter ends at its exit unwinds nothing
// of ours. It loops: it waits on a lock of its own for a job, moves to the
// processor the waiting side last ran on, runs urlopen2(request,
// timeout=...) and reads the whole body, puts the body or the error in the
// job, marks the job done and writes one byte to a pipe of its own. The
// waiting side blocks in poll() on that pipe with the interpreter's lock
// released, for the time left; a signal wakes it to run the handlers, so an
// interrupt reaches the caller at once.
//
// At the bound (or an interrupt) the worker is let go: the job is marked
// cancelled, the reply's socket (once there is a reply) is shut down so a
// read waiting on it ends now, and the worker looks at the mark between its
// own steps. It is never handed another job: once its call returns it drops
// the result, closes its pipe and ends. A worker that finished in time
// waits for the next retrieval; one more than that ends. No profile or
// trace function is set, and nothing process-wide is touched.
//
// The threads the module holds at once (waiting, working or let go and
// still stuck) are bounded by kMaxWorkers: when that many are stuck, a
// retrieval fails at once as a time-out. A fork leaves the child without
// threads: the child forgets the parent's workers and closes its copies of
// their pipes.
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "jos/host/host.hpp"
#include "jos/py/boundary.hpp"
#include "jos/py/call.hpp"
#include "jos/py/error.hpp"
#include "jos/state/module.hpp"

namespace jos::host {

using py::Ref;

namespace {

const py::Name kAcquire{"acquire"};
const py::Name kAllocateLock{"allocate_lock"};
const py::Name kBody{"body"};
const py::Name kCall{"call"};
const py::Name kCancelled{"cancelled"};
const py::Name kCpu{"cpu"};
const py::Name kDone{"done"};
const py::Name kError{"error"};
const py::Name kFileno{"fileno"};
const py::Name kRelease{"release"};
const py::Name kRequestKey{"request"};
const py::Name kResponse{"response"};
const py::Name kSocketClass{"socket"};
const py::Name kStartNewThread{"start_new_thread"};
const py::Name kTimeoutKey{"timeout"};
const py::Name kTimeoutClass{"timeout"};
const py::Name kClose{"close"};
const py::Name kExcInfo{"exc_info"};

// The longest bound TMDB_TIMEOUT may set: an hour.
constexpr double kMaxTimeoutSeconds = 3600;

Ref Module(const char* name) { return py::Require(PyImport_ImportModule(name)); }

// box[name], or an empty Ref when it is not there.
Ref Entry(const Ref& box, const py::Name& name) { return py::DictLookup(box, name.get()); }

// The socket under a reply, through the attributes the library's reply
// objects keep it in (fp, raw, _sock); an empty Ref if none is reached.
Ref SocketOf(const Ref& reply) {
  static const char* const kPath[] = {"fp", "raw", "_sock"};
  Ref socket_class = py::GetAttr(Module("socket"), kSocketClass);
  Ref at = reply;
  for (int depth = 0; depth < 6 && at; ++depth) {
    const int is_socket = PyObject_IsInstance(at.get(), socket_class.get());
    if (is_socket < 0) throw py::PyErrOccurred();
    if (is_socket) return at;
    Ref next;
    for (const char* name : kPath) {
      Ref found = Ref::steal(PyObject_GetAttrString(at.get(), name));
      if (found && found.get() != Py_None) {
        next = std::move(found);
        break;
      }
      // This object has no such attribute: try the next name. Only called
      // while the request is let go, with the caller's error set aside.
      PyErr_Clear();
    }
    at = next;
  }
  return Ref();
}

// Shuts the reply's socket down, so that a read waiting on it ends now. The
// descriptor is read and shut down under the interpreter's lock, so the
// worker cannot close it in between.
void ShutDown(const Ref& reply) {
  Ref sock = SocketOf(reply);
  if (!sock) return;
  Ref fd = py::CallMethod(sock, kFileno);
  const long n = PyLong_AsLong(fd.get());
  if (n == -1 && PyErr_Occurred()) throw py::PyErrOccurred();
  if (n >= 0) ::shutdown(static_cast<int>(n), SHUT_RDWR);
}

// The worker's body. Every name it uses is bound when it is made, so that
// nothing it needs can be torn down under it while the interpreter exits.
// w is the worker: [its lock, the job or None, the pipe's read end, the
// pipe's write end, let go, ended]; ended is 1 once it has closed its pipe,
// 2 when it ended some other way and left the pipe to the waiting side.
constexpr const char* kWorkerSource = R"(
def make(signal, close, exc_info, Base, settle):
    def jos_retrieval(w):
        go = w[0]
        ended = 2
        try:
            while 1:
                go.acquire()
                job = w[1]
                w[1] = None
                if job is None:
                    ended = 1
                    break
                settle(job["cpu"])
                reply = None
                try:
                    reply = job["call"](job["request"], timeout=job["timeout"])
                    job["response"] = reply
                    if "cancelled" not in job:
                        job["body"] = reply.read()
                except Base:
                    job["error"] = exc_info()
                if reply is not None:
                    try:
                        reply.close()
                    except Base:
                        pass
                job.pop("response", None)
                job["done"] = 1
                job = reply = None
                signal(w[3])
                if w[4]:
                    ended = 1
                    break
        except Base:
            pass
        if ended == 1:
            for fd in (w[2], w[3]):
                try:
                    close(fd)
                except Base:
                    pass
        w[5] = ended
    return jos_retrieval
)";

// Runs the worker on the processor the waiting side last ran on: the
// waiting side sleeps there from now on, so the worker starts at once
// rather than on another processor woken from idle, and the request's
// reply finds it where the floor's own request would be. The worker's own
// thread alone; the processor is a hint, and refused (a box's processor
// set, -1) it runs where it is.
PyObject* Settle(PyObject*, PyObject* cpu) {
  const long n = PyLong_AsLong(cpu);
  if (n == -1 && PyErr_Occurred()) return nullptr;
  if (n >= 0 && n < CPU_SETSIZE) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<int>(n), &set);
    ::sched_setaffinity(0, sizeof set, &set);
  }
  Py_RETURN_NONE;
}

PyMethodDef kSettleDef = {"settle", Settle, METH_O, nullptr};

// Writes the worker's one byte to its pipe without letting go of the
// interpreter's lock: the waiting side, woken by it, finds the lock free
// once the worker is back at its own lock, rather than the two taking
// turns with it. The pipe has room (one byte a job), so it does not block.
PyObject* Signal(PyObject*, PyObject* fd) {
  const long n = PyLong_AsLong(fd);
  if (n == -1 && PyErr_Occurred()) return nullptr;
  const char byte = 'x';
  while (::write(static_cast<int>(n), &byte, 1) < 0 && errno == EINTR) {
  }
  Py_RETURN_NONE;
}

PyMethodDef kSignalDef = {"signal", Signal, METH_O, nullptr};

enum Slot { kLock, kJob, kReadEnd, kWriteEnd, kLetGo, kEnded, kSlots };
// The worker's ended slot: 0 while it lives; how it ended, after.
constexpr long kClosedItself = 1;  // it closed its pipe
constexpr long kLeftOpen = 2;      // the pipe is the waiting side's to close

// At most this many worker threads at once, however many retrievals are
// let go in a row while their calls stay stuck.
constexpr Py_ssize_t kMaxWorkers = 4;

// Kept for the process's life, never released at C++ teardown.
struct Pool {
  Ref serve;         // the compiled body
  Ref start_thread;  // the thread module's start_new_thread
  Ref allocate_lock;
  Ref workers;       // a list of every worker not known to have ended
  Ref idle;          // the worker waiting for the next retrieval, or empty
  pid_t pid = 0;     // the process they were started in
};
Pool& g_pool = *new Pool;

Ref At(const Ref& worker, Slot slot) { return Ref::borrow(PyList_GetItem(worker.get(), slot)); }

void SetSlot(const Ref& worker, Slot slot, Ref value) {
  py::Check(PyList_SetItem(worker.get(), slot, value.release()));
}

long SlotNumber(const Ref& worker, Slot slot) {
  Ref value = At(worker, slot);
  const long n = PyLong_AsLong(value.get());
  if (n == -1 && PyErr_Occurred()) throw py::PyErrOccurred();
  return n;
}

void CloseEnds(const Ref& worker) {
  ::close(static_cast<int>(SlotNumber(worker, kReadEnd)));
  ::close(static_cast<int>(SlotNumber(worker, kWriteEnd)));
}

void MakeServe() {
  Ref globals = py::Require(PyDict_New());
  py::Check(PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()));
  Ref code = py::Require(Py_CompileString(kWorkerSource, "jos/host/fetch.cpp", Py_file_input));
#if PY_MAJOR_VERSION >= 3
  Ref ran = py::Require(PyEval_EvalCode(code.get(), globals.get(), globals.get()));
#else
  Ref ran = py::Require(PyEval_EvalCode(reinterpret_cast<PyCodeObject*>(code.get()), globals.get(), globals.get()));
#endif
  Ref make = Ref::borrow(PyDict_GetItemString(globals.get(), "make"));
  if (!make) throw py::SystemError("the retrieval's worker was not made");
  Ref os = Module("os");
  Ref sys = Module("sys");
  Ref settle = py::Require(PyCFunction_New(&kSettleDef, nullptr));
  Ref signal = py::Require(PyCFunction_New(&kSignalDef, nullptr));
  g_pool.serve = py::Call(make, {signal, py::GetAttr(os, kClose), py::GetAttr(sys, kExcInfo),
                                 py::Borrowed(PyExc_BaseException), settle});
  Ref thread = Module(py::kThreadModule);
  g_pool.start_thread = py::GetAttr(thread, kStartNewThread);
  g_pool.allocate_lock = py::GetAttr(thread, kAllocateLock);
}

// After a fork the child has none of the parent's threads: it forgets them
// and closes its copies of the pipes they had not closed themselves.
void ForgetAfterFork() {
  const pid_t pid = ::getpid();
  if (g_pool.pid == pid) return;
  if (g_pool.workers) {
    const Py_ssize_t n = PyList_Size(g_pool.workers.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref worker = Ref::borrow(PyList_GetItem(g_pool.workers.get(), i));
      if (SlotNumber(worker, kEnded) != kClosedItself) CloseEnds(worker);
    }
  }
  g_pool.workers = py::Require(PyList_New(0));
  g_pool.idle = Ref();
  g_pool.pid = pid;
}

// Drops the workers that have ended, closing what they left open; returns
// how many are left.
Py_ssize_t Prune() {
  Ref alive = py::Require(PyList_New(0));
  const Py_ssize_t n = PyList_Size(g_pool.workers.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref worker = Ref::borrow(PyList_GetItem(g_pool.workers.get(), i));
    const long ended = SlotNumber(worker, kEnded);
    if (ended == 0) {
      py::Check(PyList_Append(alive.get(), worker.get()));
    } else if (ended != kClosedItself) {
      CloseEnds(worker);
    }
  }
  g_pool.workers = std::move(alive);
  return PyList_Size(g_pool.workers.get());
}

[[noreturn]] void RaiseNoWorker();

// The idle worker, or a new one; fails as a time-out when kMaxWorkers are
// still held by requests let go.
Ref TakeWorker() {
  if (!g_pool.serve) MakeServe();
  ForgetAfterFork();
  if (Ref idle = std::move(g_pool.idle)) {
    if (SlotNumber(idle, kEnded) == 0) return idle;
  }
  if (Prune() >= kMaxWorkers) RaiseNoWorker();

  Ref lock = py::Call(g_pool.allocate_lock);
  py::CallMethod(lock, kAcquire);
  int ends[2];
  if (::pipe(ends) != 0) {
    PyErr_SetFromErrno(PyExc_OSError);
    throw py::PyErrOccurred();
  }
  for (int fd : ends) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  Ref worker = py::Require(PyList_New(kSlots));
  SetSlot(worker, kLock, lock);
  SetSlot(worker, kJob, py::None());
  SetSlot(worker, kReadEnd, py::Integer(ends[0]));
  SetSlot(worker, kWriteEnd, py::Integer(ends[1]));
  SetSlot(worker, kLetGo, Ref::borrow(Py_False));
  SetSlot(worker, kEnded, py::Integer(0));
  py::Check(PyList_Append(g_pool.workers.get(), worker.get()));
  Ref args = py::Require(PyTuple_Pack(1, worker.get()));
  Ref started = Ref::steal(PyObject_CallFunctionObjArgs(g_pool.start_thread.get(), g_pool.serve.get(),
                                                         args.get(), nullptr));
  if (!started) {
    // No thread: nobody else holds the pipe.
    py::ErrorScope keep;
    SetSlot(worker, kEnded, py::Integer(kLeftOpen));
    throw py::PyErrOccurred();
  }
  return worker;
}

// Hands the job over: the worker takes it once its lock is released.
void Hand(const Ref& worker, const Ref& job) {
  SetSlot(worker, kJob, job);
  py::CallMethod(At(worker, kLock), kRelease);
}

// A worker that finished in time waits for the next retrieval; one more
// than that is told to end.
void GiveBack(const Ref& worker) {
  if (SlotNumber(worker, kEnded) != 0) return;
  if (!g_pool.idle) {
    g_pool.idle = worker;
    return;
  }
  Hand(worker, py::None());
}

// Lets the worker go: its job is cancelled, its reply's socket shut down,
// and it is never handed another job. Nothing here may fail the caller,
// whose own error (the time-out, an interrupt) is on its way.
void LetGo(const Ref& worker, const Ref& job) {
  py::ErrorScope keep;
  if (PyDict_SetItem(job.get(), kCancelled.get().get(), Py_True) < 0) PyErr_Clear();
  if (PyList_SetItem(worker.get(), kLetGo, Ref::borrow(Py_True).release()) < 0) PyErr_Clear();
  Ref reply = Entry(job, kResponse);
  if (reply && !py::RunPy([&] { ShutDown(reply); })) PyErr_Clear();
}

// Reads the worker's one byte; blocks only when the job is marked done and
// the byte is a step away.
void TakeByte(int fd) {
  char byte;
  ssize_t n;
  do {
    PyThreadState* saved = PyEval_SaveThread();
    n = ::read(fd, &byte, 1);
    const int error = errno;
    PyEval_RestoreThread(saved);
    errno = error;
  } while (n < 0 && errno == EINTR);
}

// Waits until fd is readable or the deadline passes, with the
// interpreter's lock released. A signal runs its handlers here, and what
// they raise unwinds to the caller. True when fd is readable.
bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    const long long ms = left.count() <= 0 ? 0 : std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd watched{fd, POLLIN, 0};
    PyThreadState* saved = PyEval_SaveThread();
    const int ready = ::poll(&watched, 1, static_cast<int>(ms > 86400000 ? 86400000 : ms));
    const int error = errno;
    PyEval_RestoreThread(saved);
    if (ready > 0) return true;
    if (ready == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      continue;
    }
    if (error != EINTR) {
      errno = error;
      PyErr_SetFromErrno(PyExc_OSError);
      throw py::PyErrOccurred();
    }
    if (PyErr_CheckSignals() < 0) throw py::PyErrOccurred();
  }
}

bool IsInstanceOf(const Ref& value, const char* module, const char* name) {
  PyObject* m = PyImport_ImportModule(module);
  if (m == nullptr) {
    py::Ordinary::SetAside();  // a library this interpreter lacks: not of its kind
    return false;
  }
  Ref keep = Ref::steal(m);
  PyObject* kind = PyObject_GetAttrString(m, name);
  if (kind == nullptr) {
    py::Ordinary::SetAside();
    return false;
  }
  Ref keep_kind = Ref::steal(kind);
  const int is = PyObject_IsInstance(value.get(), kind);
  if (is < 0) py::Ordinary::SetAside();
  return is > 0;
}

long Errno(const Ref& value) {
  PyObject* number = PyObject_GetAttrString(value.get(), "errno");
  if (number == nullptr) {
    py::Ordinary::SetAside();
    return 0;
  }
  Ref keep = Ref::steal(number);
  const long n = (number == Py_None) ? 0 : PyLong_AsLong(number);
  if (PyErr_Occurred()) py::Ordinary::SetAside();
  return n;
}

FetchFailure ClassifyValue(const Ref& value, int depth);

FetchFailure ClassifyReason(const Ref& value, int depth) {
  PyObject* reason = PyObject_GetAttrString(value.get(), "reason");
  if (reason == nullptr) {
    py::Ordinary::SetAside();
    return FetchFailure::kUnreachable;
  }
  Ref keep = Ref::steal(reason);
  if (!PyExceptionInstance_Check(reason)) return FetchFailure::kUnreachable;
  return ClassifyValue(keep, depth + 1);
}

FetchFailure ClassifyValue(const Ref& value, int depth) {
  if (!value || depth > 4) return FetchFailure::kOther;
  const py::Borrowed http_error = state::HttpError();
  const int is_http = http_error ? PyObject_IsInstance(value.get(), http_error.get()) : 0;
  if (is_http < 0) py::Ordinary::SetAside();
  if (is_http > 0) {
    const Ref code = Ref::steal(PyObject_GetAttrString(value.get(), "code"));
    const long status = code ? PyLong_AsLong(code.get()) : 0;
    if (PyErr_Occurred()) py::Ordinary::SetAside();
    if (status == 401 || status == 403) return FetchFailure::kRefusedKey;
    if (status == 404) return FetchFailure::kUnknownTitle;
    if (status == 429) return FetchFailure::kBusy;
    return FetchFailure::kHttpStatus;
  }
  if (IsInstanceOf(value, "socket", "timeout")) return FetchFailure::kTimeout;
  if (IsInstanceOf(value, "ssl", "SSLError") || IsInstanceOf(value, "ssl", "CertificateError")) {
    return FetchFailure::kUnverified;
  }
  if (IsInstanceOf(value, py::kRequestModule, "URLError")) return ClassifyReason(value, depth);
  if (IsInstanceOf(value, "socket", "gaierror") || IsInstanceOf(value, "socket", "herror")) {
    return FetchFailure::kUnreachable;
  }
  if (IsInstanceOf(value, py::kHttpClientModule, "HTTPException")) return FetchFailure::kUnreachable;
  if (IsInstanceOf(value, "socket", "error") || IsInstanceOf(value, py::kBuiltinErrorsModule, "EnvironmentError")) {
    return Errno(value) == ETIMEDOUT ? FetchFailure::kTimeout : FetchFailure::kUnreachable;
  }
  return FetchFailure::kOther;
}

// Raises socket.timeout for the whole bound.
[[noreturn]] void RaiseTimeout(const char* message) {
  Ref timeout = py::GetAttr(Module("socket"), kTimeoutClass);
  PyErr_SetObject(timeout.get(), py::Text(message).get());
  throw py::PyErrOccurred();
}

[[noreturn]] void RaiseBound(double seconds) {
  char message[96];
  std::snprintf(message, sizeof message, "no complete reply within %g s", seconds);
  RaiseTimeout(message);
}

[[noreturn]] void RaiseNoWorker() {
  char message[128];
  std::snprintf(message, sizeof message, "no request can start: %d earlier ones are still held up",
                static_cast<int>(kMaxWorkers));
  RaiseTimeout(message);
}

// TMDB_TIMEOUT as seconds: an int or a float (not a bool), finite, greater
// than 0 and at most kMaxTimeoutSeconds. Anything else fails the retrieval
// before any request, naming the setting and what it holds.
double BoundSeconds(const Ref& value) {
  double seconds = 0;
  if (PyFloat_Check(value.get())) {
    seconds = PyFloat_AsDouble(value.get());
  } else if (py::IsInteger(value) && !PyBool_Check(value.get())) {
    seconds = py::IntegerAsDouble(value);  // inf when it does not fit
  } else {
    Ref type = py::TypeName(value);
    throw py::TypeError("TMDB_TIMEOUT must be an int or a float of seconds, not %.100s",
                        std::string(py::BytesOfText(type, "type name").view).c_str());
  }
  if (!(seconds > 0 && seconds <= kMaxTimeoutSeconds)) {
    Ref shown = py::Str(value);
    const auto text = py::BytesOfText(shown, "TMDB_TIMEOUT");
    throw py::ValueError("TMDB_TIMEOUT must be more than 0 and at most %d seconds, not %.100s",
                         static_cast<int>(kMaxTimeoutSeconds), std::string(text.view).c_str());
  }
  return seconds;
}

}  // namespace

Ref FetchWithin(py::Handle request, FetchFailure& failure) {
  failure = FetchFailure::kOther;
  const double seconds = BoundSeconds(Global(names::kTimeout));
  // urlopen2 gets the very bound the wait keeps.
  Ref timeout = py::Require(PyFloat_FromDouble(seconds));
  Ref job = py::Require(PyDict_New());
  py::SetDictItem(job, kCall, Global(names::kUrlopen));
  py::SetDictItem(job, kRequestKey, request);
  py::SetDictItem(job, kTimeoutKey, timeout);
  py::SetDictItem(job, kCpu, py::Integer(::sched_getcpu()));

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  failure = FetchFailure::kTimeout;
  Ref worker = TakeWorker();
  failure = FetchFailure::kOther;
  Hand(worker, job);
  const int read_end = static_cast<int>(SlotNumber(worker, kReadEnd));
  {
    // Interrupted (an interrupt reaches only this thread), the worker is
    // let go as at the bound, and the interrupt goes on.
    struct GiveUp {
      const Ref& worker;
      const Ref& job;
      bool armed = true;
      ~GiveUp() {
        if (armed) LetGo(worker, job);
      }
    } give_up{worker, job};
    // The worker marks the job done before it writes its byte: a wait that
    // ends at the deadline while the job is done finds the byte coming.
    if (WaitReadable(read_end, deadline) || Entry(job, kDone)) {
      give_up.armed = false;
      TakeByte(read_end);
    }
    if (give_up.armed) {
      failure = FetchFailure::kTimeout;
      RaiseBound(seconds);
    }
  }
  GiveBack(worker);

  if (Ref error = Entry(job, kError)) {
    PyDict_Clear(job.get());  // the traceback holds the worker's frame, which held the job
    Ref type = Ref::borrow(PyTuple_GetItem(error.get(), 0));
    Ref value = Ref::borrow(PyTuple_GetItem(error.get(), 1));
    Ref traceback = Ref::borrow(PyTuple_GetItem(error.get(), 2));
    failure = ClassifyValue(value, 0);
    PyErr_Restore(type.release(), value.release(), traceback.get() == Py_None ? nullptr : traceback.release());
    throw py::PyErrOccurred();
  }
  Ref body = Entry(job, kBody);
  if (!body) throw py::SystemError("the retrieval ended without a reply");
  return body;
}

}  // namespace jos::host
