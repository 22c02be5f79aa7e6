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
// are held.
py::Ref Start(py::Handle job);

// The descriptor that becomes readable once the worker is done (one byte a
// job; End takes it).
int ReadyDescriptor(py::Handle worker);

// Whether the worker is done with its job, and its byte is there.
bool Done(py::Handle worker);

// Ends the caller's wait, exactly once a job: true when the worker was done
// (its byte is taken, it waits for the next job, and the job holds the
// outcome); false when it was not, and it is let go: the job is marked
// cancelled, its reply's socket shut down, and the worker ends once its
// call returns, holding nothing of the caller's. Never fails; a pending
// error stays as it was.
bool End(py::Handle worker, py::Handle job) noexcept;

// Raises socket.timeout with the message: the bound's own failure, and a
// retrieval that finds no worker (fetch.cpp).
[[noreturn]] void RaiseTimeout(const char* message);

}  // namespace jos::host::pool
