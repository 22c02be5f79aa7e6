// Thin, throwing forms of the C API calls the screen makes. Each takes its
// objects as Handles (owned Refs, or Borrowed ones by name) and returns an
// owned Ref, or throws PyErrOccurred with the interpreter's own error set.
#pragma once

#include <Python.h>

#include <initializer_list>

#include "jos/py/compat.hpp"
#include "jos/py/error.hpp"
#include "jos/py/ref.hpp"

namespace jos::py {

inline Ref GetAttr(Handle o, const Name& name) {
  return Require(PyObject_GetAttr(o.get(), name.get().get()));
}

inline void SetAttr(Handle o, const Name& name, Handle value) {
  Check(PyObject_SetAttr(o.get(), name.get().get(), value.get()));
}

// o[name], as `self["mList"]` reaches a screen's widget.
inline Ref GetItem(Handle o, const Name& name) {
  return Require(PyObject_GetItem(o.get(), name.get().get()));
}

inline void SetItem(Handle o, const Name& name, Handle value) {
  Check(PyObject_SetItem(o.get(), name.get().get(), value.get()));
}

// dict[name] = value, for a dict the module builds.
inline void SetDictItem(Handle dict, const Name& name, Handle value) {
  Check(PyDict_SetItem(dict.get(), name.get().get(), value.get()));
}

// callable(*args)
inline Ref Call(Handle callable, std::initializer_list<Handle> args = {}) {
  Ref tuple = Require(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  Py_ssize_t i = 0;
  for (Handle arg : args) {
    Check(PyTuple_SetItem(tuple.get(), i++, Ref::borrow(arg.get()).release()));  // takes it, even on failure
  }
  return Require(PyObject_Call(callable.get(), tuple.get(), nullptr));
}

// callable(**kwargs)
inline Ref CallWithKeywords(Handle callable, Handle kwargs) {
  Ref no_args = Require(PyTuple_New(0));
  return Require(PyObject_Call(callable.get(), no_args.get(), kwargs.get()));
}

// o.name(*args)
inline Ref CallMethod(Handle o, const Name& name, std::initializer_list<Handle> args = {}) {
  Ref method = GetAttr(o, name);
  return Call(method, args);
}

// What a weak reference refers to, read by calling it as `ref()` does:
// every interpreter from 2.7 on has the call, and it gives a reference of
// its own. An empty Ref when the object is gone (or there is no weak
// reference).
inline Ref WeakTarget(Handle weak) {
  if (weak.get() == nullptr) return Ref();
  Ref target = Require(PyObject_CallObject(weak.get(), nullptr));
  if (target.get() == Py_None) return Ref();
  return target;
}

inline Ref Str(Handle o) { return Require(PyObject_Str(o.get())); }

// a + b, with the interpreter's own rules. A join of several pieces adds
// them one by one, each piece made only when its turn comes, as Python
// evaluates `a + f() + b.c` left to right.
inline Ref Add(Handle a, Handle b) { return Require(PyNumber_Add(a.get(), b.get())); }

// a == b, with the interpreter's own rules.
inline bool Equal(Handle a, Handle b) { return Check(PyObject_RichCompareBool(a.get(), b.get(), Py_EQ)) != 0; }

inline bool Truth(Handle o) { return Check(PyObject_IsTrue(o.get())) != 0; }

inline Py_ssize_t Length(Handle o) { return CheckSize(PyObject_Size(o.get())); }

// Runs body(file) and closes the file on every path. When the body fails,
// its error is the one that counts, whatever the close does.
template <class Body>
void WithFile(const Ref& file, Body&& body) {
  static const Name close{"close"};
  try {
    body(file);
  } catch (PyErrOccurred&) {
    {
      ErrorScope keep;
      Ref closed = Ref::steal(PyObject_CallMethodObjArgs(file.get(), close.get().get(), nullptr));
      PyErr_Clear();
    }
    throw;
  }
  CallMethod(file, close);
}

}  // namespace jos::py
