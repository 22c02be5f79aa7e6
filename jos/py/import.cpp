// The classic import (beside the importing module first, then the top
// level), the builtins table it goes through, and the interpreter's own
// wording of the errors of a missing name or module.
#include <string>

#include "jos/py/boundary.hpp"
#include "jos/py/compat.hpp"
#include "jos/py/error.hpp"

namespace jos::py {

namespace {

// The builtin __import__, owned: the import it runs may rebind it, or the
// namespace's __builtins__, while the caller still needs it.
Ref BuiltinImport(Borrowed globals) {
  Ref builtins = Ref::borrow(PyDict_GetItemString(globals.get(), "__builtins__"));
  if (!builtins) builtins = Ref::borrow(PyEval_GetBuiltins());
  const Borrowed table = BuiltinsTable(builtins);
  Ref import = table ? Ref::borrow(PyDict_GetItemString(table.get(), "__import__")) : Ref();
  if (!import) throw ImportError("__import__ not found");
  return import;
}

Ref CallImport(Handle import, const char* name, Borrowed globals, PyObject* fromlist, int level) {
  Ref py_name = Text(name);
  Ref py_level = Integer(level);
  return Require(PyObject_CallFunctionObjArgs(import.get(), py_name.get(), globals.get(), globals.get(),
                                              fromlist != nullptr ? fromlist : Py_None,
                                              py_level.get(), nullptr));
}

Ref ImportWith(const char* name, Borrowed globals, PyObject* fromlist);

}  // namespace

Borrowed BuiltinsTable(Handle builtins) {
  // A module's dict lives as long as the module.
  PyObject* given = builtins.get();
  PyObject* table = given != nullptr && PyModule_Check(given) ? PyModule_GetDict(given) : given;
  return Borrowed(table != nullptr && PyDict_Check(table) ? table : nullptr);
}

Ref ImportClassic(const char* name, Borrowed globals) { return ImportWith(name, globals, nullptr); }

Ref ImportClassic(const char* name, Borrowed globals, Handle fromlist) {
  return ImportWith(name, globals, fromlist.get());
}

void RaiseNameNotDefined(const char* name) {
  throw NameError(kPython3 ? "name '%s' is not defined" : "global name '%s' is not defined", name);
}

#if PY_MAJOR_VERSION >= 3

namespace {

Ref ImportWith(const char* name, Borrowed globals, PyObject* fromlist) {
  Ref import = BuiltinImport(globals);
  // Owned: an import hook may rebind the namespace's __package__, and the
  // fallback below compares against the package the import was asked for.
  Ref package = Ref::borrow(PyDict_GetItemString(globals.get(), "__package__"));
  if (package && PyUnicode_Check(package.get()) && PyUnicode_GetLength(package.get()) > 0) {
    try {
      return CallImport(import, name, globals, fromlist, 1);
    } catch (PyErrOccurred&) {
      // Fall back to the top level only when the module itself is not
      // beside us; an error raised while running it goes to the caller.
      if (!PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) throw;
      PendingError error = PendingError::Take();
      Ref missing = Ref::steal(PyObject_GetAttrString(error.value().get(), "name"));
      if (!missing) Ordinary::SetAside();
      std::string first(name);
      first = first.substr(0, first.find('.'));
      Ref expected = Ref::steal(PyUnicode_FromFormat("%U.%s", package.get(), first.c_str()));
      const int same = (missing && expected) ? PyObject_RichCompareBool(missing.get(), expected.get(), Py_EQ)
                                             : 0;
      if (same != 1) std::move(error).Raise();
    }
  }
  return CallImport(import, name, globals, fromlist, 0);
}

}  // namespace

bool IsModuleMissing(const char* name) {
  if (!PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) return false;
  PendingError error = PendingError::Take();
  Ref missing = Ref::steal(PyObject_GetAttrString(error.value().get(), "name"));
  bool same = false;
  if (missing && PyUnicode_Check(missing.get())) {
    same = PyUnicode_CompareWithASCIIString(missing.get(), name) == 0;
  } else if (!missing && !PyErr_ExceptionMatches(PyExc_Exception)) {
    throw PyErrOccurred();  // an interrupt while the error was read goes on
  }
  PyErr_Clear();  // what is left is ordinary (an error without a name)
  std::move(error).Restore();
  return same;
}

void RaiseCannotImport(Handle module, const char* name) {
  // Python 3's own wording names the module and where it came from.
  Ref module_name = Ref::steal(PyObject_GetAttrString(module.get(), "__name__"));
  if (!module_name) Ordinary::SetAside();
  Ref file = Ref::steal(PyObject_GetAttrString(module.get(), "__file__"));
  if (!file) Ordinary::SetAside();
  Ref where = file ? Require(PyObject_Str(file.get())) : Text("unknown location");
  Ref shown_name = module_name ? Require(PyObject_Str(module_name.get())) : Text("?");
  throw ImportError("cannot import name '%s' from '%s' (%s)", name,
                    std::string(BytesOfText(shown_name, "name").view).c_str(),
                    std::string(BytesOfText(where, "file").view).c_str());
}

#else  // Python 2.7

namespace {

Ref ImportWith(const char* name, Borrowed globals, PyObject* fromlist) {
  // Level -1 is Python 2's own rule: beside the importing module first.
  return CallImport(BuiltinImport(globals), name, globals, fromlist, -1);
}

}  // namespace

void RaiseCannotImport(Handle, const char* name) { throw ImportError("cannot import name %s", name); }

bool IsModuleMissing(const char*) { return false; }  // Python 2 takes the top-level Image alone

#endif

}  // namespace jos::py
