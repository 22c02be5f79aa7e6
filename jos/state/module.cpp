#include "jos/state/module.hpp"

#include <utility>
#include <vector>

#include "jos/core/settings.hpp"
#include "jos/py/boundary.hpp"
#include "jos/py/compat.hpp"

namespace jos::state {

namespace {

// Made once and never destroyed: at C++ teardown the interpreter may be gone.
py::Ref& g_module = *new py::Ref;
py::Ref& g_http_error = *new py::Ref;
py::Ref& g_screen_class = *new py::Ref;
py::Ref& g_module_name = *new py::Ref;  // text
std::string g_root;
std::string g_loaded_key;
// Each thread's innermost scopes (each on its thread's stack), by the
// thread's state: an entry while the thread is in a scope, none after.
// Read and changed with the interpreter's lock held. (A table rather than
// the C++ thread_local, whose blocks in a library loaded at run time the
// leak checker of the sanitizer builds cannot walk at the process's exit.)
struct Innermost {
  PyThreadState* thread;
  ModuleScope* module;
  RequestKeyScope* key;
  void* retrieval;  // a layer above's (RetrievalSlot)
};
std::vector<Innermost>& g_innermost = *new std::vector<Innermost>;

Innermost* Find() {
  PyThreadState* const thread = PyThreadState_Get();
  for (Innermost& entry : g_innermost) {
    if (entry.thread == thread) return &entry;
  }
  return nullptr;
}

Innermost& Own() {
  if (Innermost* entry = Find()) return *entry;
  g_innermost.push_back(Innermost{PyThreadState_Get(), nullptr, nullptr, nullptr});
  return g_innermost.back();
}

void DropIfDone() {
  for (auto it = g_innermost.begin(); it != g_innermost.end(); ++it) {
    if (it->thread == PyThreadState_Get()) {
      if (it->module == nullptr && it->key == nullptr && it->retrieval == nullptr) g_innermost.erase(it);
      return;
    }
  }
}

ModuleScope* InnermostModule() {
  const Innermost* entry = Find();
  return entry != nullptr ? entry->module : nullptr;
}

RequestKeyScope* InnermostKey() {
  const Innermost* entry = Find();
  return entry != nullptr ? entry->key : nullptr;
}
bool g_menu_language_told = false;

}  // namespace

void SetModule(py::Ref module) {
  const char* name = PyModule_GetName(module.get());
  if (name == nullptr) throw py::PyErrOccurred();
  g_module_name = py::Text(name);
  g_module = std::move(module);
}

// The module an import of jos gives now: after `del sys.modules[...]` the
// next import makes a new module object from a copy of the first one's
// namespace, without running the load again, and that is the module whose
// settings a plugin then assigns. The interpreter's own table of modules is
// read by the module's interned name; the module made at load stands in
// while the table holds no module there.
py::Ref Globals() {
  py::Ref current;
  if (PyObject* modules = PyImport_GetModuleDict()) current = py::DictLookup(py::Borrowed(modules), g_module_name);
  if (!current || !PyModule_Check(current.get())) current = g_module;
  return py::Ref::borrow(PyModule_GetDict(current.get()));
}

py::Ref OperationGlobals() {
  const ModuleScope* scope = InnermostModule();
  return scope != nullptr ? scope->globals_ : Globals();
}

ModuleScope::ModuleScope() : globals_(Globals()), outer_(nullptr) {
  Innermost& entry = Own();
  outer_ = entry.module;
  entry.module = this;
}

ModuleScope::~ModuleScope() {
  if (Innermost* entry = Find()) entry->module = outer_;
  DropIfDone();
}

void SetHttpError(py::Ref http_error) { g_http_error = std::move(http_error); }

py::Borrowed HttpError() { return py::Borrowed(g_http_error.get()); }

void SetScreenClass(py::Ref cls) { g_screen_class = std::move(cls); }

py::Borrowed ScreenClass() { return py::Borrowed(g_screen_class.get()); }

void SetRoot(std::string root) { g_root = std::move(root); }

std::string Rooted(std::string_view absolute_path) { return UnderRoot(g_root, absolute_path); }

void SetLoadedKey(std::string key) { g_loaded_key = std::move(key); }

bool IsLoadedKey(std::string_view key) { return !g_loaded_key.empty() && key == g_loaded_key; }

RequestKeyScope::RequestKeyScope() : outer_(nullptr) {
  Innermost& entry = Own();
  outer_ = entry.key;
  entry.key = this;
}

RequestKeyScope::~RequestKeyScope() {
  if (Innermost* entry = Find()) entry->key = outer_;
  DropIfDone();
}

void* RetrievalSlot() {
  const Innermost* entry = Find();
  return entry != nullptr ? entry->retrieval : nullptr;
}

void SetRetrievalSlot(void* scope) {
  if (scope != nullptr) {
    Own().retrieval = scope;
    return;
  }
  if (Innermost* entry = Find()) entry->retrieval = nullptr;
  DropIfDone();
}

void SetRequestKey(std::string key) {
  if (RequestKeyScope* scope = InnermostKey()) scope->key_ = std::move(key);
}

const std::string& RequestKey() {
  static const std::string& none = *new std::string;
  const RequestKeyScope* scope = InnermostKey();
  return scope != nullptr ? scope->key_ : none;
}

bool FirstMenuLanguageNotice() { return !std::exchange(g_menu_language_told, true); }

std::string Redacted(std::string_view text) {
  std::string out = RedactKey(text, g_loaded_key);
  for (const RequestKeyScope* scope = InnermostKey(); scope != nullptr; scope = scope->outer_) {
    if (!scope->key_.empty()) out = RedactKey(out, scope->key_);
  }
  // The key the module holds now may have been replaced since the load.
  if (g_module) {
    py::Ref current = py::Ref::borrow(PyDict_GetItemString(OperationGlobals().get(), "apiTMDB"));  // owned at once
    if (current && py::IsText(current)) {
      try {
        out = RedactKey(out, py::BytesOfText(current, "apiTMDB").view);
      } catch (py::PyErrOccurred&) {
        py::Ordinary::SetAside();  // a key that is no text cannot appear in a text
      }
    }
  }
  return out;
}

}  // namespace jos::state
