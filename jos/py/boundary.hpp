// The one place where C++ exceptions turn back into Python's NULL return.
#pragma once

#include <Python.h>

#include <exception>
#include <new>

#include "jos/py/compat.hpp"
#include "jos/py/ref.hpp"
#include "jos/py/unlocked.hpp"

namespace jos::py {

// Names an operation in traceback entries and diagnostic lines.
struct Operation {
  const char* name;  // "jos.VidrelJos.key_ok"
  const char* file;  // source file, relative to the project
  int line;
};

// Runs body; a C++ failure becomes the matching Python error. Returns false
// with a Python error set when the body failed.
template <class Body>
bool RunPy(Body&& body) noexcept {
  try {
    body();
    return true;
  } catch (PyErrOccurred&) {
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_SystemError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
  }
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
  return false;
}

// The one rule for setting an error aside: only the ordinary family
// (Exception) is ever cleared or contained. Anything else (KeyboardInterrupt,
// SystemExit, GeneratorExit, a tracer's BaseException) goes on to the caller
// unchanged, even when it was raised while an error was being reported.
class Ordinary {
 public:
  // Clears the pending error when it is ordinary; otherwise unwinds with
  // it still set.
  static void SetAside() {
    if (PyErr_Occurred() != nullptr && !PyErr_ExceptionMatches(PyExc_Exception)) throw PyErrOccurred();
    PyErr_Clear();
  }
  // Runs body: true when it succeeded, false when it failed ordinarily (its
  // error set aside); anything else unwinds.
  template <class Body>
  static bool Try(Body&& body) {
    if (RunPy(std::forward<Body>(body))) return true;
    SetAside();
    return false;
  }
  // Whether the pending error is one to contain.
  static bool Pending() noexcept { return PyErr_ExceptionMatches(PyExc_Exception) != 0; }
};

// The boundary of a C entry point: body returns the result as a Ref; a
// failure returns NULL with the error set and a traceback entry naming op.
template <class Body>
PyObject* Boundary(const Operation& op, Body&& body) noexcept {
  const Inside inside;
  Ref result;
  if (RunPy([&] { result = body(); })) return result.release();
  AddTraceback(op.name, op.file, op.line);
  return nullptr;
}

}  // namespace jos::py
