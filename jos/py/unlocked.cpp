#include "jos/py/unlocked.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "jos/py/ref.hpp"

namespace jos::py {

namespace {

// Set by the exit hook.
std::atomic<bool> g_exiting{false};
// Entries into the module going on, on every thread, with the lock held or
// about to be taken back.
std::atomic<int> g_inside{0};
// This thread's entries going on.
thread_local int t_depth = 0;
// The thread that ran the hook: the one that finalizes.
std::atomic<bool> g_exit_thread_known{false};
pthread_t g_exit_thread;
// Once per process (a fork's child inherits the registration).
bool g_prepared = false;

// How long the hook waits for other threads to leave the module.
constexpr auto kMostWait = std::chrono::seconds(5);

bool IsExitThread() {
  return g_exit_thread_known.load() && ::pthread_equal(g_exit_thread, ::pthread_self());
}

// A thread that must not go on: it stays here, without the lock, until the
// process ends.
[[noreturn]] void StayForGood() {
  for (;;) ::pause();
}

// The exit hook: with the lock held, while the interpreter is still whole.
PyObject* AtExit(PyObject*, PyObject*) {
  g_exit_thread = ::pthread_self();
  g_exit_thread_known.store(true);
  g_exiting.store(true);
  const auto until = std::chrono::steady_clock::now() + kMostWait;
  while (g_inside.load() > t_depth && std::chrono::steady_clock::now() < until) {
    PyThreadState* saved = PyEval_SaveThread();
    ::usleep(1000);
    PyEval_RestoreThread(saved);
  }
  Py_RETURN_NONE;
}

PyMethodDef kAtExitDef = {"jos_exiting", AtExit, METH_NOARGS, nullptr};

// The child of a fork has only the thread that forked, and is not exiting
// (a fork made from an exit function goes on in the child as in the
// parent, with the hook already run).
void ForgetInChild() {
  g_inside.store(t_depth);
  g_exiting.store(false);
  g_exit_thread_known.store(false);
}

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

void Enter() noexcept {
  ++t_depth;
  g_inside.fetch_add(1);
  if (g_exiting.load() && !IsExitThread()) {
    // This thread goes no further: none of its entries is going on.
    g_inside.fetch_sub(t_depth);
    PyEval_SaveThread();
    StayForGood();
  }
}

void Exit() noexcept {
  g_inside.fetch_sub(1);
  --t_depth;
}

PyThreadState* Leave() noexcept {
  g_inside.fetch_sub(t_depth);
  return PyEval_SaveThread();
}

void Return(PyThreadState* saved) noexcept {
  g_inside.fetch_add(t_depth);
  if (g_exiting.load() && !IsExitThread()) {
    g_inside.fetch_sub(t_depth);
    StayForGood();
  }
  PyEval_RestoreThread(saved);
}

}  // namespace unlocked

}  // namespace jos::py
