// The module's frames and the interpreter's exit.
//
// From 3.2 to 3.13 a thread that takes the interpreter's lock back while
// the interpreter is being finalized is ended on the spot (pthread_exit):
// its stack is unwound, the module's frames with it, and a destructor of
// ours would then run with no thread state (and a handler of ours that
// catches everything would end the process). So no thread is ever ended
// with a frame of the module's on its stack:
//
// - every entry into the module from the interpreter (a method, a host
//   callback, the load) is counted while it runs (Inside);
// - a hook the interpreter runs before it finalizes (an atexit function,
//   while everything is still whole) marks the exit, and then, giving the
//   lock up meanwhile, waits for the threads inside the module to leave it
//   (a few seconds at most);
// - after the mark, a thread that enters the module, or whose wait in it
//   ends, stays where it is, without the lock, until the process ends. The
//   thread that runs the exit functions is never held so: the interpreter
//   never ends it, and a retrieval from a later exit function of the
//   host's runs as ever.
// A thread waiting in the module without the lock (Unlocked) is not
// inside it meanwhile. Nothing else is changed: no signal handler, no
// thread's mask.
#pragma once

#include <Python.h>

#include <cerrno>

namespace jos::py {

// Registers the exit hook, once per process; with the lock held. A failure
// is an ordinary Python error.
void PrepareUnlocked();

namespace unlocked {
void Enter() noexcept;
void Exit() noexcept;
// Releases the lock; with it released, Return takes it back (or never
// returns, once the interpreter exits).
PyThreadState* Leave() noexcept;
void Return(PyThreadState* saved) noexcept;
}  // namespace unlocked

// An entry into the module from the interpreter, with the lock held.
class Inside {
 public:
  Inside() noexcept { unlocked::Enter(); }
  ~Inside() { unlocked::Exit(); }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
};

// Runs wait() (plain system calls that touch no Python object) with the
// lock released; errno as wait() left it.
template <class Wait>
auto Unlocked(Wait&& wait) noexcept -> decltype(wait()) {
  PyThreadState* saved = unlocked::Leave();
  auto result = wait();
  const int error = errno;
  unlocked::Return(saved);
  errno = error;
  return result;
}

}  // namespace jos::py
