// The blocking wait: the caller's thread waits for its worker in poll() on
// the worker's pipe, with the interpreter's lock released, for the time
// left of the bound. A socket time-out bounds each step alone, and the
// system resolver is not bounded by anything a caller can set, so the wait
// cannot be made on the caller's thread itself without changing
// process-wide state (the default time-out, signal handlers). A signal
// wakes the wait to run the handlers, so an interrupt reaches the caller at
// once; the worker is then let go, as at the bound.
#include <poll.h>

#include <cerrno>
#include <chrono>

#include "jos/host/host.hpp"
#include "jos/host/pool.hpp"
#include "jos/py/error.hpp"
#include "jos/py/unlocked.hpp"

namespace jos::host {

using py::Ref;

namespace {

// Waits until fd is readable or the deadline passes, with the
// interpreter's lock released. A signal runs its handlers here, and what
// they raise unwinds to the caller. Nothing in this frame or the caller's
// runs interpreter code while the lock is released.
void WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    const long long ms = left.count() <= 0 ? 0 : std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd watched{fd, POLLIN, 0};
    const int ready = py::Unlocked([&] { return ::poll(&watched, 1, static_cast<int>(ms > 86400000 ? 86400000 : ms)); });
    if (ready > 0) return;
    if (ready == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return;
      continue;
    }
    if (errno != EINTR) {
      PyErr_SetFromErrno(PyExc_OSError);
      throw py::PyErrOccurred();
    }
    if (PyErr_CheckSignals() < 0) throw py::PyErrOccurred();
  }
}

}  // namespace

Ref FetchWithin(const Pending& pending, FetchFailure& failure) {
  ForgetLoopWaitsAfterFork();
  Ref worker = StartRequest(pending, failure);
  try {
    WaitReadable(pool::ReadyDescriptor(worker), pending.deadline);
  } catch (const py::PyErrOccurred&) {
    // An interrupt (or a failed poll): the wait ends here, and the error
    // goes on (End raises nothing while it is pending).
    pool::End(worker, pending.job);
    throw;
  }
  // An interrupt while the worker is let go at the bound goes on from End.
  return Outcome(pending, pool::End(worker, pending.job), failure);
}

}  // namespace jos::host
