// The load's import table: the host's, the library's and the companions'
// names that the load binds, in the order it binds them, and the imports
// that bind them.
#include <string>

#include "jos/host/host.hpp"
#include "jos/py/call.hpp"
#include "jos/py/compat.hpp"

namespace jos::host {

using py::Ref;

namespace {

const py::Name kAllNames{"__all__"};
const py::Name kDict{"__dict__"};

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
const Import kImports[] = {
    {Kind::kFrom, "__init__", {{"_"}}},
    {Kind::kModule, "os", {}},
    {Kind::kModule, "json", {}},
    {Kind::kImaging, "Image", {}},
    // urllib.urlopen's home, under the name Python 2 binds.
    {Kind::kModuleAs, py::kUrlopenModule, {{"urllib"}}},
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
    {Kind::kFrom, py::kParseQsModule, {{"parse_qs"}}},
    {Kind::kFrom, py::kUnquoteModule, {{"unquote_plus"}}},
    {Kind::kFrom, py::kRequestModule,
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
Ref NameFrom(const Ref& from, const char* name) {
  PyObject* module = from.get();
  PyObject* found = PyObject_GetAttrString(module, name);
  if (found == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::PyErrOccurred();
    PyErr_Clear();  // an AttributeError alone
    py::RaiseCannotImport(from, name);
  }
  return Ref::steal(found);
}

// `from module import *`: the names in __all__, else every public name.
void BindAll(py::Borrowed globals, const Ref& module) {
  Ref names = Ref::steal(PyObject_GetAttr(module.get(), kAllNames.get().get()));
  bool public_only = false;
  if (!names) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::PyErrOccurred();
    PyErr_Clear();  // an AttributeError alone
    Ref dict = py::GetAttr(module, kDict);
    names = py::Require(PyMapping_Keys(dict.get()));
    public_only = true;
  }
  Ref iter = py::Require(PyObject_GetIter(names.get()));
  while (Ref name = Ref::steal(PyIter_Next(iter.get()))) {
    if (public_only) {
      py::TextBytes text = py::BytesOfText(name, "name");
      if (!text.view.empty() && text.view.front() == '_') continue;
    }
    Ref value = py::Require(PyObject_GetAttr(module.get(), name.get()));
    py::Check(PyDict_SetItem(globals.get(), name.get(), value.get()));
  }
  if (PyErr_Occurred()) throw py::PyErrOccurred();
}

// Python 3 has the imaging library as PIL.Image; a classic top-level Image
// module is taken where there is no PIL at all. A PIL that is there but
// fails to import (its Image missing a library of the system's) is no
// absent PIL: its error goes to the caller.
Ref ImportImaging(py::Borrowed globals) {
  if (py::kImagingInPil) {
    try {
      return ImportFrom(globals, "PIL", "Image");
    } catch (py::PyErrOccurred&) {
      if (!py::IsModuleMissing("PIL")) throw;
      PyErr_Clear();  // PIL is absent: the classic module below stands in
    }
  }
  return py::ImportClassic("Image", globals);
}

}  // namespace

void ImportNames(py::Borrowed globals) {
  for (const Import& step : kImports) {
    if (step.kind == Kind::kModule || step.kind == Kind::kImaging) {
      Ref module = step.kind == Kind::kImaging ? ImportImaging(globals)
                                               : py::ImportClassic(step.module, globals);
      py::Check(PyDict_SetItemString(globals.get(), step.module, module.get()));
      continue;
    }
    if (step.kind == Kind::kModuleAs) {
      // A from-list makes the import give the named module, not its package.
      Ref module = py::ImportClassic(step.module, globals, FromList({{"__name__"}}));
      py::Check(PyDict_SetItemString(globals.get(), step.names.begin()->name, module.get()));
      continue;
    }
    Ref fromlist = step.kind == Kind::kAll ? FromList({{"*"}}) : FromList(step.names);
    Ref module = py::ImportClassic(step.module, globals, fromlist);
    if (step.kind == Kind::kAll) {
      BindAll(globals, module);
      continue;
    }
    for (const Binding& b : step.names) {
      Ref value = NameFrom(module, b.name);
      py::Check(PyDict_SetItemString(globals.get(), b.as != nullptr ? b.as : b.name, value.get()));
    }
  }
}

Ref ImportFrom(py::Borrowed globals, const char* module, const char* name) {
  Ref found = py::ImportClassic(module, globals, FromList({{name}}));
  return NameFrom(found, name);
}

}  // namespace jos::host
