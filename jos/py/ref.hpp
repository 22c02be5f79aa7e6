// Owned references and the C++ form of a pending Python error.
//
// A Ref owns one reference and drops it when it goes out of scope. It is made
// by name only: Ref::steal takes over a new reference that a C API call
// returned, Ref::borrow adds a reference to a borrowed pointer. A raw
// PyObject* in this code base is always borrowed and never decref'd by hand.
#pragma once

#include <Python.h>

#include <utility>

namespace jos::py {

// Thrown when a Python error is set and the C++ code must unwind to the
// method's boundary, which hands NULL back to the interpreter.
struct PyErrOccurred {};

class Ref {
 public:
  Ref() noexcept = default;
  ~Ref() { Py_XDECREF(p_); }

  // Takes over a new reference (may be NULL).
  static Ref steal(PyObject* p) noexcept { return Ref(p); }
  // Adds a reference to a borrowed pointer (may be NULL).
  static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Ref(p);
  }

  Ref(const Ref& other) noexcept : p_(other.p_) { Py_XINCREF(p_); }
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  // The old value is released only after the new one is in place, so a
  // destructor running Python code never sees a half-assigned Ref.
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  PyObject* get() const noexcept { return p_; }
  // Hands the reference to the caller (for a "steals" argument or a result).
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

// A new reference from a C API call, or throw if the call failed.
inline Ref Require(PyObject* p) {
  if (p == nullptr) throw PyErrOccurred();
  return Ref::steal(p);
}

// A status from a C API call that returns -1 with an error set.
inline int Check(int status) {
  if (status < 0) throw PyErrOccurred();
  return status;
}

inline Py_ssize_t CheckSize(Py_ssize_t size) {
  if (size < 0 && PyErr_Occurred()) throw PyErrOccurred();
  return size;
}

inline Ref None() { return Ref::borrow(Py_None); }

}  // namespace jos::py
