#include "jos/host/host.hpp"

#include <string>

#include "jos/py/call.hpp"
#include "jos/py/compat.hpp"
#include "jos/state/module.hpp"

namespace jos::host {

using py::Ref;

namespace {

enum class Kind {
  kModule,   // import module, bound under the name it is imported by
  kModuleAs, // import module, the module itself bound under names[0]
  kFrom,     // from module import names
  kAll,      // from module import *
  kImaging,  // the imaging library's Image module
};

struct Binding {
  const char* name;
  const char* as = nullptr;  // bound under `name` unless given
};

struct Import {
  Kind kind;
  const char* module;
  std::initializer_list<Binding> names;
};

// The load binds these in this order; every name must exist, even those no
// operation uses, or the load fails with the interpreter's ImportError.
#if PY_MAJOR_VERSION >= 3
#define JOS_LIB(py2, py3) py3
#else
#define JOS_LIB(py2, py3) py2
#endif
const Import kImports[] = {
    {Kind::kFrom, "__init__", {{"_"}}},
    {Kind::kModule, "os", {}},
    {Kind::kModule, "json", {}},
    {Kind::kImaging, "Image", {}},
#if PY_MAJOR_VERSION >= 3
    // urllib.urlopen's home on Python 3, under the name Python 2 binds.
    {Kind::kModuleAs, "urllib.request", {{"urllib"}}},
#else
    {Kind::kModule, "urllib", {}},
#endif
    {Kind::kFrom, "VidrelMessage", {{"VidrelMessage"}}},
    {Kind::kAll, "time", {}},
    {Kind::kFrom, "Screens.Screen", {{"Screen"}}},
    {Kind::kFrom, "Components.Label", {{"Label"}}},
    {Kind::kFrom, "Components.Pixmap", {{"Pixmap"}}},
    {Kind::kFrom, "Tools.LoadPixmap", {{"LoadPixmap"}}},
    {Kind::kFrom, "Components.MenuList", {{"MenuList"}}},
    {Kind::kFrom, "Plugins.Plugin", {{"PluginDescriptor"}}},
    {Kind::kFrom, "Screens.InfoBar", {{"InfoBar"}, {"MoviePlayer"}}},
    {Kind::kFrom, "Components.ActionMap", {{"ActionMap"}, {"NumberActionMap"}}},
    {Kind::kFrom, JOS_LIB("urlparse", "urllib.parse"), {{"parse_qs"}}},
    {Kind::kFrom, JOS_LIB("urllib", "urllib.parse"), {{"unquote_plus"}}},
    {Kind::kFrom, JOS_LIB("urllib2", "urllib.request"),
     {{"Request"}, {"URLError"}, {"urlopen", "urlopen2"}}},
    {Kind::kFrom,
     "enigma",
     {{"eTimer"},
      {"getDesktop"},
      {"eServiceCenter"},
      {"eDVBServicePMTHandler"},
      {"iServiceInformation"},
      {"iPlayableService"},
      {"eServiceReference"},
      {"ePoint"},
      {"eSize"}}},
    {Kind::kFrom,
     "Tools.Directories",
     {{"resolveFilename"}, {"pathExists"}, {"fileExists"}, {"SCOPE_PLUGINS"}}},
};
#undef JOS_LIB

Ref FromList(std::initializer_list<Binding> names) {
  Ref list = py::Require(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
  Py_ssize_t i = 0;
  for (const Binding& b : names) {
    Ref name = py::Text(b.name);
    py::Check(PyTuple_SetItem(list.get(), i++, name.release()));
  }
  return list;
}

// getattr(module, name), failing as `from module import name` fails.
Ref NameFrom(PyObject* module, const char* name) {
  PyObject* found = PyObject_GetAttrString(module, name);
  if (found == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::PyErrOccurred();
    PyErr_Clear();
    if (!py::kPython3) {
      PyErr_Format(PyExc_ImportError, "cannot import name %s", name);
      throw py::PyErrOccurred();
    }
    // Python 3's own wording names the module and where it came from.
    Ref module_name = Ref::steal(PyObject_GetAttrString(module, "__name__"));
    PyErr_Clear();
    Ref file = Ref::steal(PyObject_GetAttrString(module, "__file__"));
    PyErr_Clear();
    Ref where = file ? py::Str(file.get()) : py::Text("unknown location");
    Ref shown_name = module_name ? py::Str(module_name.get()) : py::Text("?");
    PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s' (%s)", name,
                 std::string(py::BytesOfText(shown_name.get(), "name").view).c_str(),
                 std::string(py::BytesOfText(where.get(), "file").view).c_str());
    throw py::PyErrOccurred();
  }
  return Ref::steal(found);
}

// `from module import *`: the names in __all__, else every public name.
void BindAll(PyObject* globals, PyObject* module) {
  Ref names = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  bool public_only = false;
  if (!names) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::PyErrOccurred();
    PyErr_Clear();
    Ref dict = py::GetAttr(module, "__dict__");
    names = py::Require(PyMapping_Keys(dict.get()));
    public_only = true;
  }
  Ref iter = py::Require(PyObject_GetIter(names.get()));
  while (Ref name = Ref::steal(PyIter_Next(iter.get()))) {
    if (public_only) {
      py::TextBytes text = py::BytesOfText(name.get(), "name");
      if (!text.view.empty() && text.view.front() == '_') continue;
    }
    Ref value = py::Require(PyObject_GetAttr(module, name.get()));
    py::Check(PyDict_SetItem(globals, name.get(), value.get()));
  }
  if (PyErr_Occurred()) throw py::PyErrOccurred();
}

// Python 3 has the imaging library as PIL.Image; a classic top-level Image
// module is taken where there is no PIL.
Ref ImportImaging(PyObject* globals) {
  if (py::kPython3) {
    try {
      return ImportFrom(globals, "PIL", "Image");
    } catch (py::PyErrOccurred&) {
      if (!PyErr_ExceptionMatches(PyExc_ImportError)) throw;
      PyErr_Clear();
    }
  }
  return py::ImportClassic("Image", globals, nullptr);
}

}  // namespace

void ImportNames(PyObject* globals) {
  for (const Import& step : kImports) {
    if (step.kind == Kind::kModule || step.kind == Kind::kImaging) {
      Ref module = step.kind == Kind::kImaging ? ImportImaging(globals)
                                               : py::ImportClassic(step.module, globals, nullptr);
      py::Check(PyDict_SetItemString(globals, step.module, module.get()));
      continue;
    }
    if (step.kind == Kind::kModuleAs) {
      // A from-list makes the import give the named module, not its package.
      Ref module = py::ImportClassic(step.module, globals, FromList({{"__name__"}}).get());
      py::Check(PyDict_SetItemString(globals, step.names.begin()->name, module.get()));
      continue;
    }
    Ref fromlist = step.kind == Kind::kAll ? FromList({{"*"}}) : FromList(step.names);
    Ref module = py::ImportClassic(step.module, globals, fromlist.get());
    if (step.kind == Kind::kAll) {
      BindAll(globals, module.get());
      continue;
    }
    for (const Binding& b : step.names) {
      Ref value = NameFrom(module.get(), b.name);
      py::Check(PyDict_SetItemString(globals, b.as != nullptr ? b.as : b.name, value.get()));
    }
  }
}

Ref ImportFrom(PyObject* globals, const char* module, const char* name) {
  Ref fromlist = FromList({{name}});
  Ref found = py::ImportClassic(module, globals, fromlist.get());
  return NameFrom(found.get(), name);
}

bool FileExists(const std::string& path) {
  Ref file_exists = Global("fileExists");
  Ref py_path = py::Text(path);
  Ref result = py::Call(file_exists.get(), {py_path.get()});
  return py::Truth(result.get());
}

Ref LoadPixmap(const std::string& path) {
  Ref load = Global("LoadPixmap");
  Ref kwargs = py::Require(PyDict_New());
  Ref py_path = py::Text(path);
  py::Check(PyDict_SetItem(kwargs.get(), py::Name("cached"), Py_False));
  py::Check(PyDict_SetItem(kwargs.get(), py::Name("path"), py_path.get()));
  Ref no_args = py::Require(PyTuple_New(0));
  return py::Require(PyObject_Call(load.get(), no_args.get(), kwargs.get()));
}

void SetPixmap(PyObject* screen, const char* widget, PyObject* picture) {
  Ref pane = py::GetItem(screen, widget);
  Ref instance = py::GetAttr(pane.get(), "instance");
  py::CallMethod(instance.get(), "setPixmap", {picture});
}

Ref Translate(const char* text) {
  Ref translate = Global("_");
  Ref py_text = py::Text(text);
  return py::Call(translate.get(), {py_text.get()});
}

void AppendCallback(PyObject* timer, PyObject* callback) {
  Ref callbacks = py::GetAttr(timer, "callback");
  py::CallMethod(callbacks.get(), "append", {callback});
}

void StartOnce(PyObject* timer, long ms) {
  Ref py_ms = py::Integer(ms);
  py::CallMethod(timer, "start", {py_ms.get(), Py_True});
}

py::Ref Global(const char* name) {
  PyObject* key = py::Name(name);
  // Owned at once: a lookup in a dict with keys of other types may run
  // their __eq__, which may change the dict.
  py::Ref found = py::Ref::borrow(PyDict_GetItem(state::Globals(), key));
  if (!found) {
    py::Ref builtins = py::Ref::borrow(PyDict_GetItemString(state::Globals(), "__builtins__"));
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
