#include "jos/host/module.hpp"

#include "jos/py/compat.hpp"
#include "jos/settings.hpp"

namespace jos::host {

namespace {

PyObject* g_module = nullptr;      // owned, never released
PyObject* g_http_error = nullptr;  // owned, never released
std::string g_root;
std::string g_loaded_key;

}  // namespace

void SetModule(PyObject* module) {
  Py_INCREF(module);
  Py_XDECREF(g_module);
  g_module = module;
}

PyObject* Globals() { return PyModule_GetDict(g_module); }

void SetHttpError(py::Ref http_error) {
  Py_XDECREF(g_http_error);
  g_http_error = http_error.release();
}

PyObject* HttpError() { return g_http_error; }

py::Ref Global(const char* name) {
  PyObject* key = py::Name(name);
  // Owned at once: a lookup in a dict with keys of other types may run
  // their __eq__, which may change the dict.
  py::Ref found = py::Ref::borrow(PyDict_GetItem(Globals(), key));
  if (!found) {
    py::Ref builtins = py::Ref::borrow(PyDict_GetItemString(Globals(), "__builtins__"));
    PyObject* table = py::BuiltinsTable(builtins.get());
    if (table != nullptr) found = py::Ref::borrow(PyDict_GetItem(table, key));
  }
  if (!found) {
    PyErr_Format(PyExc_NameError,
                 py::kPython3 ? "name '%s' is not defined" : "global name '%s' is not defined",
                 name);
    throw py::PyErrOccurred();
  }
  return found;
}

void SetRoot(std::string root) { g_root = std::move(root); }

std::string Rooted(std::string_view absolute_path) { return UnderRoot(g_root, absolute_path); }

void SetLoadedKey(std::string key) { g_loaded_key = std::move(key); }

std::string Redacted(std::string_view text) {
  std::string out = RedactKey(text, g_loaded_key);
  // The key the module holds now may have been replaced since the load.
  if (g_module != nullptr) {
    py::Ref current = py::Ref::borrow(PyDict_GetItemString(Globals(), "apiTMDB"));
    if (current && py::IsText(current.get())) {
      try {
        out = RedactKey(out, py::BytesOfText(current.get(), "apiTMDB").view);
      } catch (py::PyErrOccurred&) {
        PyErr_Clear();  // a key that is no text cannot appear in a text
      }
    }
  }
  return out;
}

void Write(std::string_view text) {
  PyObject* out = PySys_GetObject(const_cast<char*>("stdout"));  // borrowed
  if (out == nullptr || out == Py_None) {
    PyErr_SetString(PyExc_RuntimeError, "lost sys.stdout");
    throw py::PyErrOccurred();
  }
  py::Ref keep = py::Ref::borrow(out);  // writing may replace sys.stdout
  py::Ref line = py::Text(text);
  py::Check(PyFile_WriteObject(line.get(), keep.get(), Py_PRINT_RAW));
}

}  // namespace jos::host
