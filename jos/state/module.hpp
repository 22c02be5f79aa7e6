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
py::Borrowed Globals();  // the module's namespace, which lives as long as the module

// The library's HTTPError class, resolved once at load: the retrieval tests
// a failed request against it while that failure is pending, when no import
// may run. Kept for the interpreter's life, like the module.
void SetHttpError(py::Ref http_error);
py::Borrowed HttpError();  // kept for the interpreter's life

// The directory VIDREL_ROOT names (empty when unset), read once at load.
void SetRoot(std::string root);
// A fixed absolute path, read under VIDREL_ROOT when it is set.
std::string Rooted(std::string_view absolute_path);

void SetLoadedKey(std::string key);
// The text with the key read at load, and the key the module holds now,
// masked (see RedactKey).
std::string Redacted(std::string_view text);

}  // namespace jos::state
