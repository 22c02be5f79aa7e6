// Thin, throwing forms of the C API calls the screen makes. Each returns an
// owned Ref or throws PyErrOccurred with the interpreter's own error set.
#pragma once

#include <Python.h>

#include <initializer_list>

#include "jos/py/compat.hpp"
#include "jos/py/ref.hpp"

namespace jos::py {

inline Ref GetAttr(PyObject* o, const char* name) {
  return Require(PyObject_GetAttr(o, Name(name)));
}

inline void SetAttr(PyObject* o, const char* name, PyObject* value) {
  Check(PyObject_SetAttr(o, Name(name), value));
}

// o[name], as `self["mList"]` reaches a screen's widget.
inline Ref GetItem(PyObject* o, const char* name) {
  return Require(PyObject_GetItem(o, Name(name)));
}

inline void SetItem(PyObject* o, const char* name, PyObject* value) {
  Check(PyObject_SetItem(o, Name(name), value));
}

// callable(*args): the arguments are borrowed for the call.
inline Ref Call(PyObject* callable, std::initializer_list<PyObject*> args = {}) {
  Ref tuple = Require(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  Py_ssize_t i = 0;
  for (PyObject* arg : args) {
    Py_INCREF(arg);
    Check(PyTuple_SetItem(tuple.get(), i++, arg));  // takes the reference, even when it fails
  }
  return Require(PyObject_Call(callable, tuple.get(), nullptr));
}

// o.name(*args)
inline Ref CallMethod(PyObject* o, const char* name, std::initializer_list<PyObject*> args = {}) {
  Ref method = GetAttr(o, name);
  return Call(method.get(), args);
}

inline Ref Str(PyObject* o) { return Require(PyObject_Str(o)); }

// a + b, with the interpreter's own rules. A join of several pieces adds
// them one by one, each piece made only when its turn comes, as Python
// evaluates `a + f() + b.c` left to right.
inline Ref Add(const Ref& a, const Ref& b) { return Require(PyNumber_Add(a.get(), b.get())); }

// a == b, with the interpreter's own rules.
inline bool Equal(PyObject* a, PyObject* b) { return Check(PyObject_RichCompareBool(a, b, Py_EQ)) != 0; }

inline bool Truth(PyObject* o) { return Check(PyObject_IsTrue(o)) != 0; }

inline Py_ssize_t Length(PyObject* o) { return CheckSize(PyObject_Size(o)); }

// Runs body(file) and closes the file on every path. When the body fails,
// its error is the one that counts, whatever the close does.
template <class Body>
void WithFile(PyObject* file, Body&& body) {
  try {
    body(file);
  } catch (PyErrOccurred&) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    Ref closed = Ref::steal(PyObject_CallMethod(file, const_cast<char*>("close"), nullptr));
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
    throw;
  }
  CallMethod(file, "close");
}

}  // namespace jos::py
