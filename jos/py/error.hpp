// Raising a Python error is one statement, and a pending error is set aside
// only by a guard.
//
//   throw py::TypeError("%s must be a string", what);  // sets it, unwinds
//   { py::ErrorScope keep; ...calls that may fail... }  // the error stays
//   py::PendingError error = py::PendingError::Take();  // to look at it
#pragma once

#include <Python.h>

#include <utility>

#include "jos/py/ref.hpp"

namespace jos::py {

// Sets the error on construction; thrown, it unwinds like PyErrOccurred.
class Error : public PyErrOccurred {
 protected:
  Error() = default;  // for an error that sets itself
  Error(PyObject* type, const char* message) { PyErr_SetString(type, message); }
  template <class... Args>
  Error(PyObject* type, const char* format, Args... args) {
    PyErr_Format(type, format, args...);
  }
};

#define JOS_PY_ERROR(Name)                                                    \
  struct Name : Error {                                                       \
    template <class... Args>                                                  \
    explicit Name(const char* format, Args... args) : Error(PyExc_##Name, format, args...) {} \
  };
JOS_PY_ERROR(TypeError)
JOS_PY_ERROR(ValueError)
JOS_PY_ERROR(NameError)
JOS_PY_ERROR(ImportError)
JOS_PY_ERROR(RuntimeError)
JOS_PY_ERROR(SystemError)
#undef JOS_PY_ERROR

// KeyError(key), with the key object itself, as a dict raises it.
struct KeyError : Error {
  explicit KeyError(Handle key) { PyErr_SetObject(PyExc_KeyError, key.get()); }
};

// The error that was set, taken out of the interpreter (none is set after
// Take) and owned here until it is set again or dropped.
class PendingError {
 public:
  // Normalized: value is an instance of type, and has its traceback.
  static PendingError Take() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    return PendingError(type, value, traceback);
  }
  // As it stands, without running anything.
  static PendingError TakeAsIs() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    return PendingError(type, value, traceback);
  }

  const Ref& type() const noexcept { return type_; }
  const Ref& value() const noexcept { return value_; }
  const Ref& traceback() const noexcept { return traceback_; }
  bool Matches(PyObject* kind) const { return type_ && PyErr_GivenExceptionMatches(type_.get(), kind); }

  // Sets it again, in place of whatever is set now.
  void Restore() && { PyErr_Restore(type_.release(), value_.release(), traceback_.release()); }
  // Sets it again and unwinds to the boundary.
  [[noreturn]] void Raise() && {
    std::move(*this).Restore();
    throw PyErrOccurred();
  }
  // The same error with another traceback.
  void SetTraceback(Ref traceback) { traceback_ = std::move(traceback); }

 private:
  PendingError(PyObject* type, PyObject* value, PyObject* traceback) noexcept
      : type_(Ref::steal(type)), value_(Ref::steal(value)), traceback_(Ref::steal(traceback)) {}
  Ref type_, value_, traceback_;
};

// Sets the pending error aside for a scope and sets it again at its end,
// whatever the scope's own calls raised or cleared meanwhile: for the
// clean-up that runs while an error is on its way out.
class ErrorScope {
 public:
  ErrorScope() noexcept : saved_(PendingError::TakeAsIs()) {}
  ~ErrorScope() { std::move(saved_).Restore(); }
  ErrorScope(const ErrorScope&) = delete;
  ErrorScope& operator=(const ErrorScope&) = delete;

 private:
  PendingError saved_;
};

}  // namespace jos::py
