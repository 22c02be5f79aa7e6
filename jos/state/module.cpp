#include "jos/state/module.hpp"

#include "jos/core/settings.hpp"
#include "jos/py/compat.hpp"

namespace jos::state {

namespace {

// Made once and never destroyed: at C++ teardown the interpreter may be gone.
py::Ref& g_module = *new py::Ref;
py::Ref& g_http_error = *new py::Ref;
std::string g_root;
std::string g_loaded_key;

}  // namespace

void SetModule(py::Ref module) { g_module = std::move(module); }

py::Borrowed Globals() { return py::Borrowed(PyModule_GetDict(g_module.get())); }

void SetHttpError(py::Ref http_error) { g_http_error = std::move(http_error); }

py::Borrowed HttpError() { return py::Borrowed(g_http_error.get()); }

void SetRoot(std::string root) { g_root = std::move(root); }

std::string Rooted(std::string_view absolute_path) { return UnderRoot(g_root, absolute_path); }

void SetLoadedKey(std::string key) { g_loaded_key = std::move(key); }

std::string Redacted(std::string_view text) {
  std::string out = RedactKey(text, g_loaded_key);
  // The key the module holds now may have been replaced since the load.
  if (g_module) {
    py::Ref current = py::Ref::borrow(PyDict_GetItemString(Globals().get(), "apiTMDB"));
    if (current && py::IsText(current)) {
      try {
        out = RedactKey(out, py::BytesOfText(current, "apiTMDB").view);
      } catch (py::PyErrOccurred&) {
        PyErr_Clear();  // a key that is no text cannot appear in a text
      }
    }
  }
  return out;
}

}  // namespace jos::state
