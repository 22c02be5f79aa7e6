// The module object: made for the entry point, discarded after a failed
// load, returned as each interpreter expects, given its package. The
// stable-ABI mark lives here too.
#include "jos/py/compat.hpp"
#include "jos/py/error.hpp"

#ifdef Py_LIMITED_API
// Names the stable ABI this file is built on, for the build's own check.
#define JOS_STRING(x) #x
#define JOS_EXPANDED(x) JOS_STRING(x)
extern "C" __attribute__((used)) const char jos_built_on[] = "Py_LIMITED_API=" JOS_EXPANDED(Py_LIMITED_API);
#endif

namespace jos::py {

#if PY_MAJOR_VERSION >= 3

PyModuleDef g_module_def = {PyModuleDef_HEAD_INIT, nullptr, nullptr, -1, nullptr,
                            nullptr, nullptr, nullptr, nullptr};

Ref CreateModule(const char* name) {
  g_module_def.m_name = name;
  return Require(PyModule_Create(&g_module_def));
}

void DiscardModule(Handle) {}

PyObject* ModuleResult(Ref module) { return module.release(); }

void SetPackage(Borrowed globals) {
  // Python 3 finds the modules beside this one through __package__, which
  // an extension module does not have while it is being created.
  Ref name = Ref::borrow(PyDict_GetItemString(globals.get(), "__name__"));
  if (!name || !PyUnicode_Check(name.get())) return;
  static const Name dot{"."};
  Ref parts = Require(PyUnicode_RPartition(name.get(), dot.get().get()));
  Check(PyDict_SetItemString(globals.get(), "__package__", PyTuple_GetItem(parts.get(), 0)));
}

#else  // Python 2.7

PyMethodDef g_no_functions[] = {{nullptr, nullptr, 0, nullptr}};

Ref CreateModule(const char* name) {
  // Py_InitModule4 returns a borrowed reference; the entry point keeps one.
  PyObject* module = Py_InitModule4(name, g_no_functions, nullptr, nullptr, PYTHON_API_VERSION);
  if (module == nullptr) throw PyErrOccurred();
  return Ref::borrow(module);
}

void DiscardModule(Handle module) {
  // The interpreter leaves a failed extension module in sys.modules, where
  // a second import would find it half made.
  ErrorScope keep;
  const char* name = PyModule_GetName(module.get());
  PyObject* modules = PyImport_GetModuleDict();
  if (name != nullptr && PyDict_GetItemString(modules, name) == module.get()) {
    PyDict_DelItemString(modules, name);
  }
}

PyObject* ModuleResult(Ref) { return nullptr; }

void SetPackage(Borrowed) {}  // Python 2 finds the package from __name__

#endif

}  // namespace jos::py
