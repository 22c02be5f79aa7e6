// The VidrelJos screen: its nine methods and the class that holds them.
#pragma once

#include <Python.h>

#include <string>

#include "jos/py/boundary.hpp"
#include "jos/py/error.hpp"
#include "jos/py/ref.hpp"
#include "jos/screen/names.hpp"
#include "jos/state/module.hpp"

namespace jos::screen {

// __init__ is a builtin function taking (self, ...) by position or by name;
// the other eight take the instance alone (METH_O), so that the interpreter
// itself refuses any further argument. The class wraps each so that it binds
// like a method of a class body.

// construct.cpp
PyObject* Init(PyObject*, PyObject* args, PyObject* kwargs);
PyObject* LayoutFinished(PyObject*, PyObject* self);
// retrieve.cpp
PyObject* ParsirajPodatke(PyObject*, PyObject* self);
PyObject* ClearList(PyObject*, PyObject* self);
// artwork.cpp
PyObject* SetCover(PyObject*, PyObject* self);
PyObject* SetBackdrop(PyObject*, PyObject* self);
// handover.cpp
PyObject* KeyOk(PyObject*, PyObject* self);
PyObject* KeyOk1(PyObject*, PyObject* self);
PyObject* Credit(PyObject*, PyObject* self);

// class.cpp: creates VidrelJos through the metaclass of the module's
// Screen, with skinfile, skin and the nine methods.
py::Ref MakeScreenClass(py::Borrowed globals);

// Whether instance is a VidrelJos screen (a subclass's included); when not,
// false with a TypeError naming the method set. Each method asks first,
// before it does anything: a metaclass may call one with anything while
// the class is being made, and anyone may later.
bool IsScreen(const py::Operation& op, PyObject* instance) noexcept;

// A method that takes the instance alone; an error leaves it with a
// traceback entry naming op. The instance is borrowed from the call, which
// holds it until the method returns.
template <class Body>
PyObject* PlainMethod(const py::Operation& op, PyObject* instance, Body&& body) noexcept {
  if (!IsScreen(op, instance)) return nullptr;
  return py::Boundary(op, [&] {
    const state::ModuleScope module;
    body(py::Borrowed(instance));
    return py::None();
  });
}

// For the operations the host calls back (layout, timers, key actions): an
// ordinary failure (the Exception family) is written as one diagnostic line
// "<operation>: <type>: <message>" to standard output and the call returns
// None, because on a box an exception escaping a callback restarts the whole
// user interface. Interrupts and exit requests pass, as do wrong arguments
// (the interpreter refuses those before the method runs).
// Returns what the line said after the operation's name, "<type>: <message>"
// with the key masked, or "" when nothing could be written. An interrupt or
// an exit request raised while the line is made goes on to the caller
// (thrown, with it set) in place of the error being reported.
std::string ReportContained(const py::Operation& op);
// An ordinary error taken from the pending one, as ReportContained's line
// says it after the operation's name.
std::string DescribeContained(const py::PendingError& error);

template <class Body>
PyObject* ContainedMethod(const py::Operation& op, PyObject* instance, Body&& body) noexcept {
  const py::Inside inside;
  if (!IsScreen(op, instance)) return nullptr;
  if (py::RunPy([&] {
        const state::ModuleScope module;
        body(py::Borrowed(instance));
      })) {
    Py_RETURN_NONE;
  }
  if (py::Ordinary::Pending() && py::RunPy([&] { ReportContained(op); })) Py_RETURN_NONE;
  py::AddTraceback(op.name, op.file, op.line);
  return nullptr;
}

}  // namespace jos::screen
