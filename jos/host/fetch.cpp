// One request within one bound: what the request is handed to a worker
// with, the bound's setting, and the outcome as the caller gets it (the
// body, or the request's own error with its kind). The workers are in
// pool.cpp; the two ways to wait for one in wait.cpp (blocking, in poll())
// and notified.cpp (the host's main loop).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "jos/host/host.hpp"
#include "jos/host/pool.hpp"
#include "jos/py/boundary.hpp"
#include "jos/py/call.hpp"
#include "jos/py/error.hpp"
#include "jos/state/module.hpp"

namespace jos::host {

using py::Ref;

namespace {

const py::Name kBody{"body"};
const py::Name kCall{"call"};
const py::Name kError{"error"};
const py::Name kLimitKey{"limit"};
const py::Name kRequestKey{"request"};
const py::Name kTimeoutKey{"timeout"};

// The longest bound TMDB_TIMEOUT may set: an hour.
constexpr double kMaxTimeoutSeconds = 3600;

Ref Module(const char* name) { return py::Require(PyImport_ImportModule(name)); }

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

namespace pool {

void RaiseTimeout(const char* message) {
  Ref timeout = py::Require(PyObject_GetAttrString(Module("socket").get(), "timeout"));
  PyErr_SetObject(timeout.get(), py::Text(message).get());
  throw py::PyErrOccurred();
}

}  // namespace pool

Pending Prepare(py::Handle request) {
  Pending pending;
  pending.seconds = BoundSeconds(Global(names::kTimeout));
  pending.deadline = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(pending.seconds));
  // urlopen2 gets the very bound the wait keeps.
  Ref timeout = py::Require(PyFloat_FromDouble(pending.seconds));
  pending.job = py::Require(PyDict_New());
  py::SetDictItem(pending.job, kCall, Global(names::kUrlopen));
  py::SetDictItem(pending.job, kRequestKey, request);
  py::SetDictItem(pending.job, kTimeoutKey, timeout);
  return pending;
}

Ref StartRequest(const Pending& pending, FetchFailure& failure) {
  failure = FetchFailure::kOther;
  bool all_held = false;
  try {
    return pool::Start(pending.job, all_held);
  } catch (const py::PyErrOccurred&) {
    if (all_held) failure = FetchFailure::kTimeout;
    throw;
  }
}

Pending PreparePicture(const std::string& url, size_t limit) {
  Pending pending = Prepare(py::Text(url));
  py::SetDictItem(pending.job, kLimitKey, py::Require(PyLong_FromSize_t(limit + 1)));
  return pending;
}

Ref Outcome(const Pending& pending, bool in_time, FetchFailure& failure) {
  failure = FetchFailure::kOther;
  if (!in_time) {
    failure = FetchFailure::kTimeout;
    char message[96];
    std::snprintf(message, sizeof message, "no complete reply within %g s", pending.seconds);
    pool::RaiseTimeout(message);
  }
  const Ref& job = pending.job;
  if (Ref error = py::DictLookup(job, kError.get())) {
    PyDict_Clear(job.get());  // the job is done with: nothing in it outlives the telling
    Ref type = Ref::borrow(PyTuple_GetItem(error.get(), 0));
    Ref value = Ref::borrow(PyTuple_GetItem(error.get(), 1));
    Ref traceback = Ref::borrow(PyTuple_GetItem(error.get(), 2));
    failure = ClassifyValue(value, 0);
    PyErr_Restore(type.release(), value.release(), traceback.get() == Py_None ? nullptr : traceback.release());
    throw py::PyErrOccurred();
  }
  Ref body = py::DictLookup(job, kBody.get());
  PyDict_Clear(job.get());
  if (!body) throw py::SystemError("the retrieval ended without a reply");
  return body;
}

}  // namespace jos::host
