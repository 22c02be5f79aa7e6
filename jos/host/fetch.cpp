// One request within one bound. The request runs on a worker thread of the
// interpreter's own threading module, and the user-interface thread waits
// for it at most the bound: name resolution, connect, TLS, redirects and
// every read together. A socket time-out bounds each step alone, and the
// system resolver is not bounded by anything a caller can set, so the wait
// cannot be made on the caller's thread without changing process-wide
// state (the default time-out, signal handlers).
//
// The worker owns nothing of the screen. It shares one dict with the
// waiting side: what it was asked, what it got, and whether the waiting
// side gave up. A worker that finishes after that drops its result
// silently. One still at work is stopped at its next step: it watches its
// own calls (a profile function of its thread alone) and ends with an error
// at the first call after the waiting side gave up, so a trickling reply
// ends within one of its bytes; a reply's socket is also shut down, so a
// read waiting on it ends at once. A resolver call ends when the resolver
// does, in a daemon thread that never keeps the interpreter from exiting.
// The worker never raises: the threading module would print what escaped.
#include <sys/socket.h>

#include <cerrno>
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

const py::Name kBody{"body"};
const py::Name kCall{"call"};
const py::Name kCancelled{"cancelled"};
const py::Name kClose{"close"};
const py::Name kDaemon{"daemon"};
const py::Name kDone{"done"};
const py::Name kError{"error"};
const py::Name kEvent{"Event"};
const py::Name kFileno{"fileno"};
const py::Name kJoin{"join"};
const py::Name kRead{"read"};
const py::Name kRequestKey{"request"};
const py::Name kResponse{"response"};
const py::Name kSet{"set"};
const py::Name kSocketClass{"socket"};
const py::Name kStart{"start"};
const py::Name kTarget{"target"};
const py::Name kThread{"Thread"};
const py::Name kTimeoutKey{"timeout"};
const py::Name kTimeoutClass{"timeout"};
const py::Name kWait{"wait"};
const py::Name kName{"name"};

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
      PyObject* found = PyObject_GetAttrString(at.get(), name);
      if (found != nullptr && found != Py_None) {
        next = Ref::steal(found);
        break;
      }
      Py_XDECREF(found);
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

void CloseQuietly(const Ref& reply) {
  if (!reply) return;
  Ref closed = Ref::steal(PyObject_CallMethodObjArgs(reply.get(), kClose.get().get(), nullptr));
  if (!closed) PyErr_Clear();  // the reply is dropped either way
}

// The worker's profile function: once the waiting side has given up, the
// next call the worker makes fails, and the request unwinds.
PyObject* Watch(PyObject* box, PyObject*) {
  if (PyDict_GetItem(box, kCancelled.get().get()) != nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "the retrieval was let go at its time-out");
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyMethodDef kWatchDef = {"jos_retrieval_watch", reinterpret_cast<PyCFunction>(Watch), METH_VARARGS, nullptr};

// sys.setprofile(function) for this thread alone; false if it could not be set.
bool SetProfile(PyObject* function) {
  Ref sys = Ref::steal(PyImport_ImportModule("sys"));
  if (!sys) return false;
  Ref set = Ref::steal(PyObject_CallMethod(sys.get(), const_cast<char*>("setprofile"), const_cast<char*>("(O)"),
                                           function));
  return static_cast<bool>(set);
}

// The worker runs on a thread of its own, where nothing may escape (the
// threading module would print it) and no interrupt arrives (signals reach
// the main thread alone): it clears whatever fails in its own book-keeping.

// The worker: box["call"](box["request"], timeout=box["timeout"]), then the
// whole body read; the body or the error goes back in the box.
PyObject* Work(PyObject* box_object, PyObject*) {
  Ref box = Ref::borrow(box_object);
  Ref reply;
  Ref watch = Ref::steal(PyCFunction_New(&kWatchDef, box_object));
  if (!watch || !SetProfile(watch.get())) PyErr_Clear();  // unwatched, it still ends by its time-outs
  const bool fetched = py::RunPy([&] {
    Ref call = Entry(box, kCall);
    Ref args = py::Require(PyTuple_Pack(1, Entry(box, kRequestKey).get()));
    Ref kwargs = py::Require(PyDict_New());
    py::SetDictItem(kwargs, kTimeoutKey, Entry(box, kTimeoutKey));
    reply = py::Require(PyObject_Call(call.get(), args.get(), kwargs.get()));
    py::SetDictItem(box, kResponse, reply);
    if (Entry(box, kCancelled)) return;  // the waiting side has gone
    Ref body = py::CallMethod(reply, kRead);
    py::SetDictItem(box, kBody, body);
  });
  if (!fetched) {
    py::PendingError error = py::PendingError::Take();
    Ref triple = Ref::steal(PyTuple_Pack(3, error.type() ? error.type().get() : Py_None,
                                         error.value() ? error.value().get() : Py_None,
                                         error.traceback() ? error.traceback().get() : Py_None));
    if (!triple || PyDict_SetItem(box.get(), kError.get().get(), triple.get()) < 0) PyErr_Clear();
  }
  if (!SetProfile(Py_None)) PyErr_Clear();
  CloseQuietly(reply);
  if (PyDict_DelItem(box.get(), kResponse.get().get()) < 0) PyErr_Clear();
  Ref done = Entry(box, kDone);
  if (done) {
    Ref set = Ref::steal(PyObject_CallMethodObjArgs(done.get(), kSet.get().get(), nullptr));
    if (!set) PyErr_Clear();
  }
  Py_RETURN_NONE;
}

PyMethodDef kWorkDef = {"jos_retrieval", reinterpret_cast<PyCFunction>(Work), METH_NOARGS, nullptr};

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
    PyObject* code = PyObject_GetAttrString(value.get(), "code");
    long status = 0;
    if (code != nullptr) {
      status = PyLong_AsLong(code);
      Py_DECREF(code);
    }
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
[[noreturn]] void RaiseBound(double seconds) {
  Ref timeout = py::GetAttr(Module("socket"), kTimeoutClass);
  char message[96];
  std::snprintf(message, sizeof message, "no complete reply within %g s", seconds);
  PyErr_SetObject(timeout.get(), py::Text(message).get());
  throw py::PyErrOccurred();
}

}  // namespace

Ref FetchWithin(py::Handle request, FetchFailure& failure) {
  failure = FetchFailure::kOther;
  Ref timeout = Global(names::kTimeout);
  const double seconds = PyFloat_AsDouble(timeout.get());
  if (seconds == -1.0 && PyErr_Occurred()) throw py::PyErrOccurred();

  Ref threading = Module("threading");
  Ref box = py::Require(PyDict_New());
  py::SetDictItem(box, kCall, Global(names::kUrlopen));
  py::SetDictItem(box, kRequestKey, request);
  py::SetDictItem(box, kTimeoutKey, timeout);
  Ref done = py::Call(py::GetAttr(threading, kEvent));
  py::SetDictItem(box, kDone, done);
  Ref work = py::Require(PyCFunction_New(&kWorkDef, box.get()));
  Ref kwargs = py::Require(PyDict_New());
  py::SetDictItem(kwargs, kTarget, work);
  py::SetDictItem(kwargs, kName, py::Text("jos retrieval"));
  Ref thread = py::CallWithKeywords(py::GetAttr(threading, kThread), kwargs);
  py::SetAttr(thread, kDaemon, py::Borrowed(Py_True));
  py::CallMethod(thread, kStart);

  bool finished = false;
  {
    // Interrupted (an interrupt reaches only this thread), the worker is
    // let go as at the bound, and the interrupt goes on.
    struct GiveUp {
      const Ref& box;
      bool armed = true;
      ~GiveUp() {
        if (!armed) return;
        py::ErrorScope keep;
        if (PyDict_SetItem(box.get(), kCancelled.get().get(), Py_True) < 0) PyErr_Clear();
        Ref reply = Entry(box, kResponse);
        if (reply && !py::RunPy([&] { ShutDown(reply); })) PyErr_Clear();
      }
    } give_up{box};
    Ref limit = py::Require(PyFloat_FromDouble(seconds));
    finished = py::Truth(py::CallMethod(done, kWait, {limit}));
    give_up.armed = !finished;
  }
  if (!finished) {
    failure = FetchFailure::kTimeout;
    RaiseBound(seconds);
  }
  py::CallMethod(thread, kJoin);  // it has finished its work: only its own ending is left

  if (Ref error = Entry(box, kError)) {
    Ref type = Ref::borrow(PyTuple_GetItem(error.get(), 0));
    Ref value = Ref::borrow(PyTuple_GetItem(error.get(), 1));
    Ref traceback = Ref::borrow(PyTuple_GetItem(error.get(), 2));
    failure = ClassifyValue(value, 0);
    PyErr_Restore(type.release(), value.release(), traceback.get() == Py_None ? nullptr : traceback.release());
    throw py::PyErrOccurred();
  }
  Ref body = Entry(box, kBody);
  if (!body) throw py::SystemError("the retrieval ended without a reply");
  return body;
}

}  // namespace jos::host
