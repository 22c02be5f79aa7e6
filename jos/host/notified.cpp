// The main loop's wait: the request on a worker, the user-interface thread
// free meanwhile. The host's loop wakes through an eSocketNotifier on the
// worker's pipe (level-triggered: the byte is taken, or the notifier
// stopped, before the callback returns), and an eTimer of the module's own
// ends the wait at the bound. A callable in the screen's onClose lets the
// request go when the screen closes first.
//
// Rules of the real core kept here: one running notifier per descriptor,
// so a notifier is stopped before its worker may be given another job or
// its pipe closed; the loop holds no reference to a notifier or a timer, so
// the wait holds both until it ends. The wait holds the screen by a weak
// reference alone. Each wait is in a table of the module's own until it
// ends, the only thing that keeps it.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "jos/host/host.hpp"
#include "jos/host/pool.hpp"
#include "jos/py/boundary.hpp"
#include "jos/py/call.hpp"
#include "jos/py/error.hpp"
#include "jos/py/unlocked.hpp"

namespace jos::host {

using py::Ref;

namespace {

const py::Name kAppend{"append"};
const py::Name kOnClose{"onClose"};
const py::Name kRemove{"remove"};
const py::Name kStop{"stop"};

struct Waiting {
  Pending pending;
  Ref worker;
  Ref notifier;
  Ref timer;
  Ref on_close;  // the callable put into the screen's onClose
  Ref screen;    // a weak reference
  std::string key;
  Resume resume = nullptr;
  pid_t pid = 0;
  bool over = false;
};

constexpr const char* kCapsule = "jos.waiting";

// Kept for the process's life, never released at C++ teardown: the waits
// going on, and every wait whose capsule lives (what the module holds is
// reachable from its own data, not only from the interpreter's).
std::vector<Ref>& g_waiting = *new std::vector<Ref>;
std::vector<Waiting*>& g_every = *new std::vector<Waiting*>;

Waiting* Of(PyObject* capsule) { return static_cast<Waiting*>(PyCapsule_GetPointer(capsule, kCapsule)); }

// Host calls made while the wait ends: an ordinary failure of one is set
// aside, and anything else (an interrupt) is kept until the wait has ended
// all the same (its worker taken back or let go), then goes on.
class Stopping {
 public:
  template <class Call>
  void operator()(Call&& call) {
    if (py::RunPy(std::forward<Call>(call))) return;
    if (py::Ordinary::Pending() || held_) {
      PyErr_Clear();
      return;
    }
    held_ = true;
    error_ = std::make_unique<py::PendingError>(py::PendingError::TakeAsIs());
  }
  // Sets what was kept again and unwinds with it, if anything was.
  void Rethrow() {
    if (error_) std::move(*std::exchange(error_, nullptr)).Raise();
  }

 private:
  bool held_ = false;
  std::unique_ptr<py::PendingError> error_;
};

void Unregister(PyObject* capsule) {
  for (auto it = g_waiting.begin(); it != g_waiting.end(); ++it) {
    if (it->get() == capsule) {
      g_waiting.erase(it);
      return;
    }
  }
}

// Stops the notifier and the timer and lets go of what the wait holds but
// the job and the worker.
void StopAll(Waiting& w, bool from_close, Stopping& quietly) {
  if (w.notifier) quietly([&] { py::CallMethod(w.notifier, kStop); });
  if (w.timer) quietly([&] { py::CallMethod(w.timer, kStop); });
  if (!from_close && w.on_close) {
    // Out of the screen's onClose, so that it holds nothing of this wait.
    // (From the close itself the host is going through that list.)
    quietly([&] {
      Ref screen = py::WeakTarget(w.screen);
      if (screen) py::CallMethod(py::GetAttr(screen, kOnClose), kRemove, {w.on_close});
    });
  }
  w.notifier = Ref();
  w.timer = Ref();
  w.on_close = Ref();
}

class Ended final : public LoopOutcome {
 public:
  Ended(const Pending& pending, bool in_time, std::string key)
      : pending_(pending), in_time_(in_time), key_(std::move(key)) {}
  Ref Take(FetchFailure& failure) override { return Outcome(pending_, in_time_, failure); }
  const std::string& key() const override { return key_; }

 private:
  const Pending& pending_;
  bool in_time_;
  std::string key_;
};

// The wait ends: the notifier and the timer stop, the worker is taken back
// (its byte read) or let go, and unless the screen closed (or is gone) the
// outcome goes to resume.
PyObject* Conclude(PyObject* capsule, bool closed) {
  Waiting& w = *Of(capsule);
  const Ref keep = Ref::borrow(capsule);  // the table's hold goes below
  w.over = true;
  Ref result;
  if (!py::RunPy([&] {
        Stopping quietly;
        StopAll(w, closed, quietly);
        bool in_time = false;
        quietly([&] { in_time = pool::End(w.worker, w.pending.job); });
        w.worker = Ref();
        Unregister(capsule);
        quietly.Rethrow();
        Ref screen = py::WeakTarget(w.screen);
        w.screen = Ref();
        if (closed || !screen) {
          // A let-go job is the worker's until its call returns (it reads
          // the mark there); one done in time is ours alone.
          if (in_time) PyDict_Clear(w.pending.job.get());
          result = py::None();
          return;
        }
        Ended outcome(w.pending, in_time, std::move(w.key));
        result = Ref::steal(w.resume(screen.get(), outcome));
        if (!result) throw py::PyErrOccurred();
      })) {
    return nullptr;
  }
  return result.release();
}

// In a fork's child: the parent's wait, forgotten. Its worker is the
// parent's; nothing is read from its pipe.
void Forget(Waiting& w) {
  w.over = true;
  Stopping quietly;  // whatever it meets is dropped: the child goes on
  StopAll(w, true, quietly);
  w.worker = Ref();
  w.screen = Ref();
}

// Checks what every callback checks first: the wait still on, and in the
// process it was started in. false when there is nothing to do.
bool Live(PyObject* capsule) {
  Waiting* w = Of(capsule);
  if (w == nullptr) {
    PyErr_Clear();
    return false;
  }
  if (w->over) return false;
  if (w->pid != ::getpid()) {
    ForgetLoopWaitsAfterFork();
    return false;
  }
  return true;
}

// notifier.callback: the worker's pipe is readable.
PyObject* OnReady(PyObject* capsule, PyObject*) {
  const py::Inside inside;
  if (!Live(capsule)) Py_RETURN_NONE;
  if (!pool::Done(Of(capsule)->worker)) Py_RETURN_NONE;  // not its byte: nothing to take
  return Conclude(capsule, false);
}

// The bound's timer.
PyObject* OnBound(PyObject* capsule, PyObject*) {
  const py::Inside inside;
  if (!Live(capsule)) Py_RETURN_NONE;
  return Conclude(capsule, false);
}

// screen.onClose: the screen closes before the outcome.
PyObject* OnClose(PyObject* capsule, PyObject*) {
  const py::Inside inside;
  if (!Live(capsule)) Py_RETURN_NONE;
  return Conclude(capsule, true);
}

PyMethodDef kOnReadyDef = {"jos_reply_ready", OnReady, METH_O, nullptr};
PyMethodDef kOnBoundDef = {"jos_reply_bound", OnBound, METH_NOARGS, nullptr};
PyMethodDef kOnCloseDef = {"jos_reply_let_go", OnClose, METH_NOARGS, nullptr};

long MillisecondsLeft(const Pending& pending) {
  const auto left = pending.deadline - std::chrono::steady_clock::now();
  const long long ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms < 1 ? 1 : static_cast<long>(ms);
}

}  // namespace

void ForgetLoopWaitsAfterFork() {
  const pid_t pid = ::getpid();
  // The table is this process's alone before any host code runs: what
  // notifier.stop() does (another wait begun or ended) meets no walk of it.
  std::vector<Ref> kept;
  std::vector<Ref> forgotten;
  for (const Ref& capsule : g_waiting) {
    Waiting* w = Of(capsule.get());
    if (w == nullptr) {
      PyErr_Clear();
      continue;
    }
    (w->pid == pid ? kept : forgotten).push_back(capsule);
  }
  if (forgotten.empty()) return;
  g_waiting.swap(kept);
  for (const Ref& capsule : forgotten) {
    if (Waiting* w = Of(capsule.get()); w != nullptr && !w->over) Forget(*w);
  }
}

LoopWait WaitInLoop(py::Borrowed screen, const Pending& pending, const std::string& key, Resume resume,
                    FetchFailure& failure) {
  failure = FetchFailure::kOther;
  ForgetLoopWaitsAfterFork();
  Ref enigma = py::Require(PyImport_ImportModule("enigma"));
  Ref notifier_class = Ref::steal(PyObject_GetAttrString(enigma.get(), "eSocketNotifier"));
  if (!notifier_class) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::PyErrOccurred();
    PyErr_Clear();
    return LoopWait::kNoNotifier;
  }
  Ref weak = Ref::steal(PyWeakref_NewRef(screen.get(), nullptr));
  if (!weak) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::PyErrOccurred();
    PyErr_Clear();
    return LoopWait::kNoWeakScreen;
  }
  Ref on_close_list = py::GetAttr(screen, kOnClose);
  Ref timer = py::Call(Global(names::kETimer));

  auto owned = std::make_unique<Waiting>();
  Waiting& w = *owned;
  w.pending = pending;
  w.screen = weak;
  w.key = key;
  w.resume = resume;
  w.pid = ::getpid();
  Ref capsule = py::Require(PyCapsule_New(owned.get(), kCapsule, [](PyObject* c) {
    Waiting* p = static_cast<Waiting*>(PyCapsule_GetPointer(c, kCapsule));
    for (auto it = g_every.begin(); it != g_every.end(); ++it) {
      if (*it == p) {
        g_every.erase(it);
        break;
      }
    }
    delete p;
  }));
  g_every.push_back(owned.release());

  w.worker = StartRequest(pending, failure);
  // Each host call below may run a pass of the loop, or hand a readiness
  // on at once, and so conclude the wait (the outcome gone to resume, the
  // notifier, the timer and the worker released): the set-up then stops
  // there and touches none of them again.
  try {
    const int fd = pool::ReadyDescriptor(w.worker);
    w.timer = timer;
    w.notifier = py::Call(notifier_class, {py::Integer(fd), py::Integer(POLLIN)});
    if (w.over) return LoopWait::kOver;
    AppendCallback(w.notifier, py::Require(PyCFunction_New(&kOnReadyDef, capsule.get())));
    if (w.over) return LoopWait::kOver;
    AppendCallback(w.timer, py::Require(PyCFunction_New(&kOnBoundDef, capsule.get())));
    if (w.over) return LoopWait::kOver;
    StartOnce(w.timer, MillisecondsLeft(pending));
    if (w.over) return LoopWait::kOver;
    w.on_close = py::Require(PyCFunction_New(&kOnCloseDef, capsule.get()));
    const Ref on_close = w.on_close;
    py::CallMethod(on_close_list, kAppend, {on_close});
    if (w.over) {
      // Concluded while it went in: it comes out again (it would do nothing).
      Stopping quietly;
      quietly([&] { py::CallMethod(on_close_list, kRemove, {on_close}); });
      quietly.Rethrow();
      return LoopWait::kOver;
    }
  } catch (const py::PyErrOccurred&) {
    if (w.over) {
      // A host call ended the wait (its outcome given) and then failed:
      // an ordinary failure changes nothing more; anything else goes on.
      py::Ordinary::SetAside();
      return LoopWait::kOver;
    }
    // Nothing goes on waiting: the request is let go, and the error goes
    // on; an interrupt met meanwhile goes on in place of an ordinary one.
    w.over = true;
    py::PendingError failed = py::PendingError::TakeAsIs();
    Stopping quietly;
    StopAll(w, false, quietly);
    quietly([&] { pool::End(w.worker, pending.job); });
    w.worker = Ref();
    if (failed.Matches(PyExc_Exception)) quietly.Rethrow();
    std::move(failed).Raise();
  }
  g_waiting.push_back(capsule);
  return LoopWait::kStarted;
}

}  // namespace jos::host
