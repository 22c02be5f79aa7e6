// The request workers: threads that each run one request at a time for a
// waiting side (the blocking wait, or the main loop's). One rule, in
// pool.cpp, decides what a worker is; every change of it is made with the
// interpreter's lock held, in one step that runs no Python code.
#pragma once

#include <Python.h>

#include "jos/py/ref.hpp"

namespace jos::host::pool {

// At most this many workers are held at once: working for a waiting side,
// done and not yet taken back, or let go and still in their call.
inline constexpr int kMaxWorkers = 4;

// A worker working for the caller, handed the job: a dict with "call",
// "request" and "timeout" (and "limit", the most bytes of the body read),
// into which the worker puts "body" or "error"
// (sys.exc_info()). Fails as a time-out (socket.timeout) when kMaxWorkers
// are held, and then alone sets all_held; any other failure to start one
// (no descriptor for its pipe, no thread) is the error as it is.
py::Ref Start(py::Handle job, bool& all_held);

// The descriptor that becomes readable once the worker is done (one byte a
// job; End takes it).
int ReadyDescriptor(py::Handle worker);

// Whether the worker is done with its job, and its byte is there.
bool Done(py::Handle worker);

// Ends the caller's wait, exactly once a job: true when the worker was done
// (its byte is taken, it waits for the next job, and the job holds the
// outcome); false when it was not, and it is let go: the job is marked
// cancelled, its reply's socket shut down, and the worker ends once its
// call returns, holding nothing of the caller's. The wait is ended whatever
// happens. Only an error that is not ordinary (an interrupt in the reply's
// own code while its socket is sought) is raised, after the worker has been
// let go, in place of a pending error that is ordinary; any other pending
// error stays as it was.
bool End(py::Handle worker, py::Handle job);

// Raises socket.timeout with the message: the bound's own failure, and a
// retrieval that finds no worker (fetch.cpp).
[[noreturn]] void RaiseTimeout(const char* message);

}  // namespace jos::host::pool
