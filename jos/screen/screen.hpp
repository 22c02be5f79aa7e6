// The VidrelJos screen: its nine methods and the class that holds them.
#pragma once

#include <Python.h>

#include <string>

#include "jos/py/boundary.hpp"
#include "jos/py/ref.hpp"

namespace jos::screen {

// Each method is a builtin function taking (self, ...) that the class wraps
// so that it binds like a method of a class body.
using Method = PyObject* (*)(PyObject* unused, PyObject* args, PyObject* kwargs);

// construct.cpp
PyObject* Init(PyObject*, PyObject* args, PyObject* kwargs);
PyObject* LayoutFinished(PyObject*, PyObject* args, PyObject* kwargs);
// retrieve.cpp
PyObject* ParsirajPodatke(PyObject*, PyObject* args, PyObject* kwargs);
PyObject* ClearList(PyObject*, PyObject* args, PyObject* kwargs);
// artwork.cpp
PyObject* SetCover(PyObject*, PyObject* args, PyObject* kwargs);
PyObject* SetBackdrop(PyObject*, PyObject* args, PyObject* kwargs);
// handover.cpp
PyObject* KeyOk(PyObject*, PyObject* args, PyObject* kwargs);
PyObject* KeyOk1(PyObject*, PyObject* args, PyObject* kwargs);
PyObject* Credit(PyObject*, PyObject* args, PyObject* kwargs);

// class.cpp: creates VidrelJos through the metaclass of the module's
// Screen, with skinfile, skin and the nine methods.
py::Ref MakeScreenClass(PyObject* globals);

// The instance of a method that takes nothing besides it, or a TypeError
// worded as the interpreter words it for a def with one parameter.
PyObject* OnlySelf(const char* method, PyObject* args, PyObject* kwargs);

// A method that takes the instance alone; an error leaves it with a
// traceback entry naming op.
template <class Body>
PyObject* PlainMethod(const py::Operation& op, PyObject* args, PyObject* kwargs, Body&& body) noexcept {
  return py::Boundary(op, [&] {
    body(OnlySelf(op.method(), args, kwargs));
    return py::None();
  });
}

// For the operations the host calls back (layout, timers, key actions): an
// ordinary failure (the Exception family) is written as one diagnostic line
// "<operation>: <type>: <message>" to standard output and the call returns
// None, because on a box an exception escaping a callback restarts the whole
// user interface. Interrupts and exit requests pass, as do wrong arguments.
// Returns what the line said after the operation's name, "<type>: <message>"
// with the key masked, or "" when nothing could be written.
std::string ReportContained(const py::Operation& op) noexcept;

template <class Body>
PyObject* ContainedMethod(const py::Operation& op, PyObject* args, PyObject* kwargs,
                          Body&& body) noexcept {
  PyObject* self = nullptr;
  if (py::RunPy([&] { self = OnlySelf(op.method(), args, kwargs); })) {
    if (py::RunPy([&] { body(self); })) Py_RETURN_NONE;
    if (PyErr_ExceptionMatches(PyExc_Exception)) {
      ReportContained(op);
      Py_RETURN_NONE;
    }
  }
  py::AddTraceback(op.name, op.file, op.line);
  return nullptr;
}

}  // namespace jos::screen
