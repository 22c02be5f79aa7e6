#include "jos/host/module.hpp"

#include "jos/py/compat.hpp"
#include "jos/screen/rules.hpp"
#include "jos/settings.hpp"

namespace jos::host {

namespace {

PyObject* g_module = nullptr;  // owned, never released
std::string g_root;
std::string g_loaded_key;

}  // namespace

void SetModule(PyObject* module) {
  Py_INCREF(module);
  Py_XDECREF(g_module);
  g_module = module;
}

PyObject* Globals() { return PyModule_GetDict(g_module); }

py::Ref Global(const char* name) {
  PyObject* key = py::Name(name);
  PyObject* found = PyDict_GetItem(Globals(), key);
  if (found == nullptr) {
    PyObject* builtins = PyDict_GetItemString(Globals(), "__builtins__");
    if (builtins != nullptr && PyModule_Check(builtins)) builtins = PyModule_GetDict(builtins);
    if (builtins != nullptr && PyDict_Check(builtins)) found = PyDict_GetItem(builtins, key);
  }
  if (found == nullptr) {
    PyErr_Format(PyExc_NameError,
                 py::kPython3 ? "name '%s' is not defined" : "global name '%s' is not defined",
                 name);
    throw py::PyErrOccurred();
  }
  return py::Ref::borrow(found);
}

void SetRoot(std::string root) { g_root = std::move(root); }

std::string Rooted(std::string_view absolute_path) { return UnderRoot(g_root, absolute_path); }

void SetLoadedKey(std::string key) { g_loaded_key = std::move(key); }

std::string Redacted(std::string_view text) {
  std::string out = Redact(text, g_loaded_key);
  out = Redact(out, screen::EncodeQueryValue(g_loaded_key));
  // The key the module holds now may have been replaced since the load.
  if (g_module != nullptr) {
    PyObject* current = PyDict_GetItemString(Globals(), "apiTMDB");
    if (current != nullptr && py::IsText(current)) {
      try {
        py::TextBytes key = py::BytesOfText(current, "apiTMDB");
        out = Redact(out, key.view);
        out = Redact(out, screen::EncodeQueryValue(key.view));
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
