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
#include "jos/py/layout.hpp"
#include "jos/screen/screen.hpp"
#include "jos/state/module.hpp"

namespace jos {

using py::Ref;

namespace {

const py::Name kGetline{"getline"};
const py::Name kHttpError{"HTTPError"};
const py::Name kSize{"size"};
const py::Name kWidth{"width"};

// A module-level name of jos, bound as an assignment of the load binds it.
void Set(py::Borrowed globals, const char* name, py::Handle value) {
  py::Check(PyDict_SetItemString(globals.get(), name, value.get()));
}

// What the load takes from the configuration file, in one pass over it.
struct Configuration {
  KeyReader key;
  BackgroundReader background;
  LanguageReader language;
  DetailsReader details;
};

// The key, the background line and the language line from the
// configuration file, read line by line when the file exists; none when it
// does not.
void ReadConfiguration(const Ref& apifile, Configuration& configuration) {
  if (!host::FileExists(std::string(py::BytesOfText(apifile, "apifile").view))) return;
  Ref file = py::OpenText(host::Global(host::names::kOpen), apifile);
  py::WithFile(file, [&](const Ref& f) {
    Ref lines = py::Require(PyObject_GetIter(f.get()));
    while (Ref line = Ref::steal(PyIter_Next(lines.get()))) {
      const auto text = py::BytesOfText(line, "line");  // its view lives as long as it does
      configuration.key.Feed(text.view);
      configuration.background.Feed(text.view);
      configuration.language.Feed(text.view);
      configuration.details.Feed(text.view);
    }
    if (PyErr_Occurred()) throw py::PyErrOccurred();
  });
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
Ref ReadVersion(py::Borrowed globals) {
  Ref version;
  const bool read = py::RunPy([&] {
    Ref linecache = py::ImportClassic("linecache", globals);
    const std::string path = state::Rooted(kVersionPath);
    Ref filename = py::Text(path);
    Set(globals, "filename", filename);
    Ref line = py::CallMethod(linecache, kGetline, {filename, py::Integer(1)});
    std::string first = VersionLine(py::BytesOfText(line, "version").view);
    // Python 3.13's linecache gives an empty file one empty line.
    if (first == "\n" && FileIsEmpty(path)) first.clear();
    version = py::Text(first);
  });
  if (read) return version;
  py::Ordinary::SetAside();
  return py::Text("");
}

void LoadSettings(py::Borrowed globals) {
  Ref desktop = py::Call(host::Global(host::names::kGetDesktop), {py::Integer(0)});
  Ref size = py::CallMethod(desktop, kSize);
  Set(globals, "size_width", py::CallMethod(size, kWidth));
  Set(globals, "WHAT_OPTION", py::Text(""));

  Set(globals, "apiTMDB", py::Text(""));
  Ref apifile = py::Text(state::Rooted(kConfigPath));
  Set(globals, "apifile", apifile);
  Configuration configuration;
  ReadConfiguration(apifile, configuration);
  const std::string key = configuration.key.Key();
  state::SetLoadedKey(key);
  Set(globals, "apiTMDB", py::Text(key));
  // The key itself never reaches the output.
  host::Write(std::string(kKeyLabel) + " " + MaskKey(key) + "\n");
  // A warning line that the output cannot take (a value of other letters
  // than an ASCII output writes) is skipped: no warning fails the load.
  const BackgroundReader& background = configuration.background;
  if (background.Unknown()) {
    const std::string line = BackgroundWarning(background.Value(), py::BytesOfText(apifile, "apifile").view, key);
    py::Ordinary::Try([&] { host::Write(line); });
  }
  const LanguageReader& language = configuration.language;
  if (language.Unknown()) {
    const std::string line = LanguageWarning(language.Value(), py::BytesOfText(apifile, "apifile").view, key);
    py::Ordinary::Try([&] { host::Write(line); });
  }
  const DetailsReader& details = configuration.details;
  if (details.Unknown()) {
    const std::string line = DetailsWarning(details.Value(), py::BytesOfText(apifile, "apifile").view, key);
    py::Ordinary::Try([&] { host::Write(line); });
  }

  Set(globals, "FAVORITESfile", py::Text(state::Rooted(kFavouritesPath)));
  Set(globals, "TMDB_URL_BASE", py::Text(kTmdbBase));
  Set(globals, "TMDB_TIMEOUT", py::Integer(kTmdbTimeoutSeconds));
  Set(globals, "TMDB_BACKGROUND", py::Borrowed(background.On() ? Py_True : Py_False));
  Set(globals, "TMDB_LANGUAGE", py::Text(language.Language()));
  Set(globals, "TMDB_DETAILS", py::Borrowed(details.On() ? Py_True : Py_False));
  Set(globals, "TMDB_IMAGE_BASE", py::Text(kTmdbImageBase));
  Set(globals, "TMDB_POSTER_DIR", py::Text(state::Rooted(kPosterFolder)));
  Set(globals, "version", ReadVersion(globals));
}

Ref ColourClass() {
  Ref dict = py::Require(PyDict_New());
  py::Check(PyDict_SetItemString(dict.get(), "__module__", py::Text("jos").get()));
  for (const colours::Colour& colour : colours::kAll) {
    py::Check(PyDict_SetItemString(dict.get(), colour.name, py::Text(colour.code).get()));
  }
  return py::PlainClass("bcolors", dict);
}

void Load(const Ref& module) {
  // Borrowed on purpose: a module's namespace cannot be replaced, and the
  // module is held by the entry point.
  const py::Borrowed globals(PyModule_GetDict(module.get()));
  Set(globals, "__builtins__", py::Borrowed(PyEval_GetBuiltins()));
  py::SetPackage(globals);
  state::SetModule(module);
  const char* root = std::getenv("VIDREL_ROOT");
  state::SetRoot(root != nullptr ? root : "");
  py::LearnLayout();

  host::ImportNames(globals);
  state::SetHttpError(py::GetAttr(py::Require(PyImport_ImportModule(py::kHttpErrorModule)), kHttpError));
  LoadSettings(globals);
  Set(globals, "bcolors", ColourClass());
  Ref screen_class = screen::MakeScreenClass(globals);
  state::SetScreenClass(screen_class);
  Set(globals, "VidrelJos", screen_class);
  // The exit hook that keeps the interpreter from ending a thread inside
  // the module. A host where it cannot be had loads all the same.
  py::Ordinary::Try([] { py::PrepareUnlocked(); });
}

PyObject* Init() {
  const py::Inside inside;
  Ref module;
  if (!py::RunPy([&] { module = py::CreateModule("jos"); })) return nullptr;
  if (!py::RunPy([&] { Load(module); })) {
    py::DiscardModule(module);
    return nullptr;
  }
  return py::ModuleResult(std::move(module));
}

}  // namespace

}  // namespace jos

// The interpreter finds the entry point by name.
JOS_PY_ENTRY_POINT(jos, jos::Init)
