// The one place where C++ exceptions turn back into Python's NULL return.
#pragma once

#include <Python.h>

#include <exception>
#include <new>

#include "jos/py/compat.hpp"
#include "jos/py/ref.hpp"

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

// The boundary of a C entry point: body returns the result as a Ref; a
// failure returns NULL with the error set and a traceback entry naming op.
template <class Body>
PyObject* Boundary(const Operation& op, Body&& body) noexcept {
  Ref result;
  if (RunPy([&] { result = body(); })) return result.release();
  AddTraceback(op.name, op.file, op.line);
  return nullptr;
}

}  // namespace jos::py
