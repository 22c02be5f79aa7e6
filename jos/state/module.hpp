// The module's own state, kept for the interpreter's life: its namespace,
// the library's HTTPError, the VIDREL_ROOT it was loaded with and the key it
// read, so that nothing it prints can show the key.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "jos/py/ref.hpp"

namespace jos::state {

// Keeps a reference to the module for the interpreter's life; it is never
// released at C++ teardown, when the interpreter may already be gone.
void SetModule(py::Ref module);
// The namespace of the module sys.modules holds under the module's name
// (see module.cpp), owned: an import may replace that module meanwhile.
py::Ref Globals();

// The namespace an operation reads its settings and names from: the one
// Globals() gave when the operation started (each operation holds a
// ModuleScope), so that the look-ups of one operation cost no search of
// sys.modules; outside any operation, Globals() itself. The scopes are the
// calling thread's own: an operation of another thread, begun or ended
// while this one waits with the interpreter's lock released, changes
// nothing of this one's.
py::Ref OperationGlobals();
class ModuleScope {
 public:
  ModuleScope();
  ~ModuleScope();
  ModuleScope(const ModuleScope&) = delete;
  ModuleScope& operator=(const ModuleScope&) = delete;

 private:
  friend py::Ref OperationGlobals();
  py::Ref globals_;
  ModuleScope* outer_;
};

// The library's HTTPError class, resolved once at load: the retrieval tests
// a failed request against it while that failure is pending, when no import
// may run. Kept for the interpreter's life, like the module.
void SetHttpError(py::Ref http_error);
py::Borrowed HttpError();  // kept for the interpreter's life

// The screen class the load made, kept for the interpreter's life: each of
// its methods checks its instance against it. Empty while it is being made.
void SetScreenClass(py::Ref cls);
py::Borrowed ScreenClass();

// The directory VIDREL_ROOT names (empty when unset), read once at load.
void SetRoot(std::string root);
// A fixed absolute path, read under VIDREL_ROOT when it is set.
std::string Rooted(std::string_view absolute_path);

void SetLoadedKey(std::string key);
// Whether key is the one the load read from the configuration file.
bool IsLoadedKey(std::string_view key);
// The text with the key read at load, and the key the module holds now,
// masked (see RedactKey).
std::string Redacted(std::string_view text);

// The key a request is being built and sent with, masked by Redacted too
// while the scope lasts: a request may change apiTMDB before it fails.
// Each RequestKeyScope holds its own key, set with SetRequestKey; the
// scopes are the calling thread's own, and every key of the thread's
// scopes is masked, so a call made inside (a dialog that retrieves again)
// leaves the outer one's key as it was, and another thread's request
// changes neither.
void SetRequestKey(std::string key);  // the innermost scope's; none: nothing
const std::string& RequestKey();      // the innermost scope's, or ""
class RequestKeyScope {
 public:
  RequestKeyScope();
  ~RequestKeyScope();
  RequestKeyScope(const RequestKeyScope&) = delete;
  RequestKeyScope& operator=(const RequestKeyScope&) = delete;

 private:
  friend void SetRequestKey(std::string key);
  friend const std::string& RequestKey();
  friend std::string Redacted(std::string_view text);
  std::string key_;
  RequestKeyScope* outer_;
};

// The calling thread's innermost scope of a layer above (the screen's
// retrieval scope), kept by the thread as the scopes here are: its address,
// or nullptr. Set with the interpreter's lock held; setting nullptr ends
// the thread's hold.
void* RetrievalSlot();
void SetRetrievalSlot(void* scope);

// True the first time it is asked in the interpreter's life, false after:
// the line that says the box's menu language cannot be had for
// TMDB_LANGUAGE auto is printed once per load, not at every retrieval.
bool FirstMenuLanguageNotice();

}  // namespace jos::state
