// The module's settings that an operation checks when it uses them.
#include <string>

#include "jos/core/rules.hpp"
#include "jos/core/settings.hpp"
#include "jos/host/host.hpp"
#include "jos/py/boundary.hpp"
#include "jos/py/call.hpp"
#include "jos/py/compat.hpp"
#include "jos/py/error.hpp"
#include "jos/state/module.hpp"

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

bool Details(std::string& refused) {
  refused.clear();
  Ref value;
  if (!py::Ordinary::Try([&] { value = Global(names::kDetails); })) {
    refused = "is not set";
    return false;
  }
  if (PyBool_Check(value.get())) return value.get() == Py_True;
  if (py::IsInteger(value)) {
    const double number = py::IntegerAsDouble(value);
    if (number == 0 || number == 1) return number == 1;
  }
  // repr() may run anyone's code, and fail: the type's name stands in.
  std::string shown;
  if (!py::Ordinary::Try([&] {
        Ref repr = py::Require(PyObject_Repr(value.get()));
        shown = std::string(py::BytesOfText(repr, "repr").view);
      })) {
    py::Ordinary::Try([&] { shown = "a " + std::string(py::BytesOfText(py::TypeName(value), "type name").view); });
  }
  refused = "must be True or False (or an int 0 or 1), not " + ShownValue(state::Redacted(shown));
  return false;
}

std::string Language() {
  Ref value = Global(names::kLanguage);
  py::TextBytes text;
  if (!py::RunPy([&] { text = py::BytesOfText(value, "TMDB_LANGUAGE"); })) {
    // A text that has no UTF-8 form (a lone surrogate) is no tag either.
    if (!PyErr_ExceptionMatches(PyExc_UnicodeError)) throw py::PyErrOccurred();
    PyErr_Clear();
    throw py::ValueError("TMDB_LANGUAGE must be \"\", auto or a language tag such as de or pt-BR, not a text "
                         "that has no UTF-8 form");
  }
  if (IsLanguageSetting(text.view)) return std::string(text.view);
  throw py::ValueError("TMDB_LANGUAGE must be \"\", auto or a language tag such as de or pt-BR, not \"%s\"",
                       ShownValue(state::Redacted(text.view)).c_str());
}

namespace {

const py::Name kLanguageObject{"language"};
const py::Name kGetLanguage{"getLanguage"};

}  // namespace

std::string MenuLanguage() {
  // Imported when asked for, not at load: a host without it loads all the
  // same, and one that has it has long imported it by then.
  Ref module = py::Require(PyImport_ImportModule("Components.Language"));
  Ref code = py::CallMethod(py::GetAttr(module, kLanguageObject), kGetLanguage);
  return std::string(py::BytesOfText(code, "the menu language").view);
}

}  // namespace jos::host
