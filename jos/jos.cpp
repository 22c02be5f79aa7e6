// The module jos: its entry point and the load, top to bottom in the order it
// runs. The load binds the host, library and companion names, evaluates the
// plugin's settings, defines bcolors and then the screen class VidrelJos.
#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "jos/core/colours.hpp"
#include "jos/core/settings.hpp"
#include "jos/host/host.hpp"
#include "jos/py/boundary.hpp"
#include "jos/py/call.hpp"
#include "jos/py/compat.hpp"
#include "jos/screen/screen.hpp"
#include "jos/state/module.hpp"

namespace jos {

using py::Ref;

namespace {

void Set(PyObject* globals, const char* name, PyObject* value) {
  py::Check(PyDict_SetItemString(globals, name, value));
}

// The key from the configuration file, read line by line when the file
// exists; "" when it does not or holds no key line.
std::string ReadKey(PyObject* apifile) {
  KeyReader reader;
  if (!host::FileExists(std::string(py::BytesOfText(apifile, "apifile").view))) return reader.Key();
  Ref file = py::OpenText(host::Global("open").get(), apifile);
  py::WithFile(file.get(), [&](PyObject* f) {
    Ref lines = py::Require(PyObject_GetIter(f));
    while (Ref line = Ref::steal(PyIter_Next(lines.get()))) {
      reader.Feed(py::BytesOfText(line.get(), "line").view);
    }
    if (PyErr_Occurred()) throw py::PyErrOccurred();
  });
  return reader.Key();
}

// Opened and read rather than stat()ed: stat is a new symbol of newer C
// libraries, which the older boxes do not have.
bool FileIsEmpty(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  const bool empty = std::fgetc(file) == EOF;
  std::fclose(file);
  return empty;
}

// The first line of the version file, or "" for any ordinary failure: a
// missing linecache, file or line is no reason to fail the load.
Ref ReadVersion(PyObject* globals) {
  Ref version;
  const bool read = py::RunPy([&] {
    Ref linecache = py::ImportClassic("linecache", globals, nullptr);
    const std::string path = state::Rooted(kVersionPath);
    Ref filename = py::Text(path);
    Set(globals, "filename", filename.get());
    Ref line = py::CallMethod(linecache.get(), "getline", {filename.get(), py::Integer(1).get()});
    std::string first = VersionLine(py::BytesOfText(line.get(), "version").view);
    // Python 3.13's linecache gives an empty file one empty line.
    if (first == "\n" && FileIsEmpty(path)) first.clear();
    version = py::Text(first);
  });
  if (read) return version;
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::PyErrOccurred();
  PyErr_Clear();
  return py::Text("");
}

void LoadSettings(PyObject* globals) {
  Ref desktop = py::Call(host::Global("getDesktop").get(), {py::Integer(0).get()});
  Ref size = py::CallMethod(desktop.get(), "size");
  Set(globals, "size_width", py::CallMethod(size.get(), "width").get());
  Set(globals, "WHAT_OPTION", py::Text("").get());

  Set(globals, "apiTMDB", py::Text("").get());
  Ref apifile = py::Text(state::Rooted(kConfigPath));
  Set(globals, "apifile", apifile.get());
  const std::string key = ReadKey(apifile.get());
  state::SetLoadedKey(key);
  Set(globals, "apiTMDB", py::Text(key).get());
  // The key itself never reaches the output.
  host::Write(std::string(kKeyLabel) + " " + MaskKey(key) + "\n");

  Set(globals, "FAVORITESfile", py::Text(state::Rooted(kFavouritesPath)).get());
  Set(globals, "TMDB_URL_BASE", py::Text(kTmdbBase).get());
  Set(globals, "TMDB_TIMEOUT", py::Integer(kTmdbTimeoutSeconds).get());
  Set(globals, "version", ReadVersion(globals).get());
}

Ref ColourClass() {
  Ref dict = py::Require(PyDict_New());
  py::Check(PyDict_SetItemString(dict.get(), "__module__", py::Text("jos").get()));
  for (const colours::Colour& colour : colours::kAll) {
    py::Check(PyDict_SetItemString(dict.get(), colour.name, py::Text(colour.code).get()));
  }
  return py::PlainClass("bcolors", dict.get());
}

void Load(PyObject* module) {
  // Borrowed on purpose: a module's namespace cannot be replaced, and the
  // module is held by the entry point.
  PyObject* globals = PyModule_GetDict(module);
  Set(globals, "__builtins__", PyEval_GetBuiltins());
  py::SetPackage(globals);
  state::SetModule(py::Ref::borrow(module));
  const char* root = std::getenv("VIDREL_ROOT");
  state::SetRoot(root != nullptr ? root : "");

  host::ImportNames(globals);
  state::SetHttpError(py::GetAttr(py::Require(PyImport_ImportModule(py::kHttpErrorModule)).get(), "HTTPError"));
  LoadSettings(globals);
  Set(globals, "bcolors", ColourClass().get());
  Set(globals, "VidrelJos", screen::MakeScreenClass(globals).get());
}

PyObject* Init() {
  Ref module;
  if (!py::RunPy([&] { module = py::CreateModule("jos"); })) return nullptr;
  if (!py::RunPy([&] { Load(module.get()); })) {
    py::DiscardModule(module.get());
    return nullptr;
  }
  return py::ModuleResult(std::move(module));
}

}  // namespace

}  // namespace jos

// The interpreter finds the entry point by name.
#if PY_MAJOR_VERSION >= 3
#ifdef Py_LIMITED_API
// Names the stable ABI this file is built on, for the build's own check.
#define JOS_STRING(x) #x
#define JOS_EXPANDED(x) JOS_STRING(x)
extern "C" __attribute__((used)) const char jos_built_on[] = "Py_LIMITED_API=" JOS_EXPANDED(Py_LIMITED_API);
#endif
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_jos(void) { return jos::Init(); }
#else
extern "C" __attribute__((visibility("default"))) void initjos(void) { jos::Init(); }
#endif
