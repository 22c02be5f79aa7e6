// The host calls the operations make: module-level names looked up when
// they are used, standard output, file tests, pictures, translation and
// timers.
#include "jos/host/host.hpp"

#include <string>

#include "jos/py/call.hpp"
#include "jos/py/compat.hpp"
#include "jos/state/module.hpp"

namespace jos::host {

using py::Ref;

namespace {

const py::Name kAppend{"append"};
const py::Name kCached{"cached"};
const py::Name kCallback{"callback"};
const py::Name kInstance{"instance"};
const py::Name kPath{"path"};
const py::Name kSetPixmap{"setPixmap"};
const py::Name kStart{"start"};

}  // namespace

bool FileExists(const std::string& path) {
  Ref result = py::Call(Global(names::kFileExists), {py::Text(path)});
  return py::Truth(result);
}

Ref LoadPixmap(const std::string& path) {
  Ref load = Global(names::kLoadPixmap);
  Ref kwargs = py::Require(PyDict_New());
  py::SetDictItem(kwargs, kCached, py::Borrowed(Py_False));
  py::SetDictItem(kwargs, kPath, py::Text(path));
  return py::CallWithKeywords(load, kwargs);
}

void SetPixmap(py::Handle screen, const py::Name& widget, py::Handle picture) {
  Ref pane = py::GetItem(screen, widget);
  Ref instance = py::GetAttr(pane, kInstance);
  py::CallMethod(instance, kSetPixmap, {picture});
}

Ref Translate(const char* text) {
  Ref translate = Global(names::kTranslate);
  return py::Call(translate, {py::Text(text)});
}

void AppendCallback(py::Handle timer, py::Handle callback) {
  Ref callbacks = py::GetAttr(timer, kCallback);
  py::CallMethod(callbacks, kAppend, {callback});
}

void StartOnce(py::Handle timer, long ms) {
  py::CallMethod(timer, kStart, {py::Integer(ms), py::Borrowed(Py_True)});
}

py::Ref Global(const py::Name& name) {
  const py::Borrowed key = name.get();
  const Ref globals = state::OperationGlobals();
  // Owned at once: a lookup in a dict with keys of other types may run
  // their __eq__, which may change the dict.
  Ref found = py::DictLookup(globals, key);
  if (!found) {
    static const py::Name builtins_name{"__builtins__"};
    Ref builtins = py::DictLookup(globals, builtins_name.get());
    const py::Borrowed table = py::BuiltinsTable(builtins);
    if (table) found = py::DictLookup(table, key);
  }
  if (!found) {
    py::RaiseNameNotDefined(name.c_str());
  }
  return found;
}

void Write(std::string_view text) {
  PyObject* out = PySys_GetObject(const_cast<char*>("stdout"));  // borrowed
  if (out == nullptr || out == Py_None) throw py::RuntimeError("lost sys.stdout");
  Ref keep = Ref::borrow(out);  // writing may replace sys.stdout
  py::Check(PyFile_WriteObject(py::Text(text).get(), keep.get(), Py_PRINT_RAW));
}

}  // namespace jos::host
