// Waiting with the interpreter's lock released, without ever being ended
// inside the module.
//
// From 3.2 to 3.13 a thread that takes the interpreter's lock back while
// the interpreter is being finalized is ended on the spot (pthread_exit):
// its stack is unwound, the module's frames with it, and a destructor of
// ours would then run with no thread state. So a thread never takes the
// lock back here once the interpreter has begun to exit: a hook the
// interpreter runs before it finalizes (an atexit function, while
// everything is still whole) marks the exit, and a wait that ends after
// that mark stays where it is, without the lock, until the process ends. A
// wait that was taking the lock back when the mark was set is let through
// first: the hook gives the lock up until every such thread has it.
// Nothing else is changed: no signal handler, no thread's mask.
#pragma once

#include <Python.h>

namespace jos::py {

// Registers the exit hook, once per process; with the lock held. A failure
// is an ordinary Python error.
void PrepareUnlocked();

namespace unlocked {
// Releases the lock; with it released, Return takes it back (or never
// returns, once the interpreter exits).
PyThreadState* Leave() noexcept;
void Return(PyThreadState* saved) noexcept;
}  // namespace unlocked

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
