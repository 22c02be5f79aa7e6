// What the module asks of the host user interface and of the plugin's
// companion modules. Every host name is a module-level name of jos, looked
// up at the moment of use, so a host (or a test) that rebinds one is heard.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "jos/host/names.hpp"
#include "jos/py/compat.hpp"
#include "jos/py/ref.hpp"

namespace jos::host {

// A module-level name, looked up at the moment of use: the namespace first,
// then the builtins, as the interpreter's global lookup does.
py::Ref Global(const py::Name& name);

// Writes text to sys.stdout. Without a standard output object it fails with
// RuntimeError "lost sys.stdout", as the interpreter's print does.
void Write(std::string_view text);

// The names the module binds at load, from the host, the interpreter's
// library and the companion modules, in the order the load binds them.
void ImportNames(py::Borrowed globals);

// `from module import name`, with the interpreter's classic import and its
// own ImportError when the module lacks the name.
py::Ref ImportFrom(py::Borrowed globals, const char* module, const char* name);

// fileExists(path), tested for truth.
bool FileExists(const std::string& path);
// LoadPixmap(cached=False, path=path), whatever it returns.
py::Ref LoadPixmap(const std::string& path);
// screen[widget].instance.setPixmap(picture)
void SetPixmap(py::Handle screen, const py::Name& widget, py::Handle picture);

// _(text)
py::Ref Translate(const char* text);

// timer.callback.append(callback)
void AppendCallback(py::Handle timer, py::Handle callback);
// timer.start(ms, True): fires once, ms milliseconds from now.
void StartOnce(py::Handle timer, long ms);

// What kind of failure a retrieval met, for the words the viewer is given.
enum class FetchFailure {
  kOther,         // not the network's: a host call, a setting of the wrong type
  kUnreachable,   // no name, refused, unreachable, reset or closed before a reply
  kTimeout,       // a step's time-out, or the whole bound
  kUnverified,    // a certificate or TLS failure
  kRefusedKey,    // HTTP 401 or 403
  kUnknownTitle,  // HTTP 404
  kBusy,          // HTTP 429
  kHttpStatus,    // any other HTTP error status
  kNotJson,       // a body the caller's JSON reader could not read (never FetchWithin's)
};

// The whole body of urlopen2(request, timeout=TMDB_TIMEOUT), read within
// TMDB_TIMEOUT seconds all told: past that it fails with socket.timeout and
// the request is let go (see fetch.cpp). On failure the error is set and
// failure says its kind.
py::Ref FetchWithin(py::Handle request, FetchFailure& failure);

// The setting TMDB_BACKGROUND, looked up now: True or False, or an int 0
// or 1. Anything else raises TypeError or ValueError naming it and what it
// holds.
bool Background();

// The text the host's message dialog is started with for its kind.
inline constexpr const char* kInformation = "information";

}  // namespace jos::host
