// References, owned and borrowed, and the C++ form of a pending Python error.
//
// A Ref owns one reference and drops it when it goes out of scope. It is made
// by name only: Ref::steal takes over a new reference that a C API call
// returned, Ref::borrow adds a reference to a borrowed one.
//
// A Borrowed is a reference someone else owns: the interpreter's argument
// tuple, a dict's slot, the module's state. It stays valid only while that
// owner holds it, and any call into Python may end that. Keeping one across
// such a call means making it a Ref first, which is then visible in the code.
//
// Helpers take a Handle: an object for the length of one call, from an owned
// Ref or a Borrowed, never a bare pointer.
#pragma once

#include <Python.h>

#include <utility>

namespace jos::py {

// Thrown when a Python error is set and the C++ code must unwind to the
// method's boundary, which hands NULL back to the interpreter.
struct PyErrOccurred {};

class Borrowed {
 public:
  constexpr Borrowed() noexcept = default;
  explicit constexpr Borrowed(PyObject* p) noexcept : p_(p) {}

  PyObject* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

class Ref {
 public:
  Ref() noexcept = default;
  ~Ref() { Py_XDECREF(p_); }

  // Takes over a new reference (may be NULL).
  static Ref steal(PyObject* p) noexcept { return Ref(p); }
  // Adds a reference to a borrowed one (may be NULL).
  static Ref borrow(Borrowed b) noexcept {
    Py_XINCREF(b.get());
    return Ref(b.get());
  }
  static Ref borrow(PyObject* p) noexcept { return borrow(Borrowed(p)); }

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

// A parameter only: valid for the call it is passed to (a temporary Ref
// passed to a helper lives until the helper returns).
class Handle {
 public:
  Handle(const Ref& owned) noexcept : p_(owned.get()) {}  // NOLINT: implicit on purpose
  Handle(Borrowed borrowed) noexcept : p_(borrowed.get()) {}  // NOLINT: implicit on purpose

  PyObject* get() const noexcept { return p_; }

 private:
  PyObject* p_;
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
