#include "jos/py/unlocked.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "jos/py/ref.hpp"

namespace jos::py {

namespace {

// Set by the exit hook: no wait takes the lock back after it.
std::atomic<bool> g_exiting{false};
// Threads between the end of their wait and the lock taken back.
std::atomic<int> g_returning{0};
// The thread that ran the hook: the one that finalizes, which the
// interpreter never ends (a wait of its own, from a later exit function,
// takes the lock back as ever).
std::atomic<bool> g_exit_thread_known{false};
pthread_t g_exit_thread;
// Once per process (a fork's child inherits the registration).
bool g_prepared = false;

// The exit hook: with the lock held, while the interpreter is still whole.
PyObject* AtExit(PyObject*, PyObject*) {
  g_exit_thread = ::pthread_self();
  g_exit_thread_known.store(true);
  g_exiting.store(true);
  // A thread already on its way back gets the lock first: it saw no mark,
  // and ending it inside the lock's wait would unwind the module's frames.
  while (g_returning.load() > 0) {
    PyThreadState* saved = PyEval_SaveThread();
    ::usleep(1000);
    PyEval_RestoreThread(saved);
  }
  Py_RETURN_NONE;
}

PyMethodDef kAtExitDef = {"jos_exiting", AtExit, METH_NOARGS, nullptr};

// The child of a fork has none of the parent's threads.
void ForgetInChild() { g_returning.store(0); }

}  // namespace

void PrepareUnlocked() {
  if (g_prepared) return;
  Ref atexit = Require(PyImport_ImportModule("atexit"));
  Ref hook = Require(PyCFunction_New(&kAtExitDef, nullptr));
  Ref register_hook = Require(PyObject_GetAttrString(atexit.get(), "register"));
  Ref done = Require(PyObject_CallFunctionObjArgs(register_hook.get(), hook.get(), nullptr));
  ::pthread_atfork(nullptr, nullptr, ForgetInChild);
  g_prepared = true;
}

namespace unlocked {

PyThreadState* Leave() noexcept { return PyEval_SaveThread(); }

void Return(PyThreadState* saved) noexcept {
  g_returning.fetch_add(1);
  if (g_exiting.load() && !(g_exit_thread_known.load() && ::pthread_equal(g_exit_thread, ::pthread_self()))) {
    // The interpreter is exiting: this thread stays here, lock-less, until
    // the process ends.
    g_returning.fetch_sub(1);
    for (;;) ::pause();
  }
  PyEval_RestoreThread(saved);
  g_returning.fetch_sub(1);
}

}  // namespace unlocked

}  // namespace jos::py
