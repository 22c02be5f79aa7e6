// The module's settings that an operation checks when it uses them.
#include <string>

#include "jos/host/host.hpp"
#include "jos/py/call.hpp"
#include "jos/py/compat.hpp"
#include "jos/py/error.hpp"

namespace jos::host {

using py::Ref;

bool Background() {
  Ref value = Global(names::kBackground);
  if (PyBool_Check(value.get())) return value.get() == Py_True;
  if (!py::IsInteger(value)) {
    Ref type = py::TypeName(value);
    throw py::TypeError("TMDB_BACKGROUND must be True or False, not %.100s",
                        std::string(py::BytesOfText(type, "type name").view).c_str());
  }
  const double number = py::IntegerAsDouble(value);  // inf when it does not fit
  if (number == 0 || number == 1) return number == 1;
  Ref shown = py::Str(value);
  const auto text = py::BytesOfText(shown, "TMDB_BACKGROUND");
  throw py::ValueError("TMDB_BACKGROUND must be True or False (or an int 0 or 1), not %.100s",
                       std::string(text.view).c_str());
}

}  // namespace jos::host
