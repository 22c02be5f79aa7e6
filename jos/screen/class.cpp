#include <cstring>
#include <string>

#include "jos/core/settings.hpp"
#include "jos/host/host.hpp"
#include "jos/py/call.hpp"
#include "jos/screen/screen.hpp"
#include "jos/state/module.hpp"

namespace jos::screen {

using py::Ref;

namespace {

PyCFunction WithKeywords(PyCFunctionWithKeywords f) {
  // METH_KEYWORDS functions travel as PyCFunction; the detour through a
  // plain function pointer type keeps the cast well-defined for the compiler.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// In the order the class body defines them.
PyMethodDef kMethods[] = {
    {"__init__", WithKeywords(Init), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"layoutFinished", LayoutFinished, METH_O, nullptr},
    {"ParsirajPodatke", ParsirajPodatke, METH_O, nullptr},
    {"setCover", SetCover, METH_O, nullptr},
    {"setBackdrop", SetBackdrop, METH_O, nullptr},
    {"key_ok", KeyOk, METH_O, nullptr},
    {"key_ok1", KeyOk1, METH_O, nullptr},
    {"clearList", ClearList, METH_O, nullptr},
    {"credit", Credit, METH_O, nullptr},
};

// The whole skin file, read once with the builtin open.
Ref ReadSkin(const Ref& skinfile) {
  Ref file = py::OpenText(host::Global(host::names::kOpen), skinfile);
  Ref content;
  py::WithFile(file, [&](const Ref& f) { content = py::CallMethod(f, names::kRead); });
  return content;
}

Ref SkinFile() {
  Ref plugins = py::Call(host::Global(host::names::kResolveFilename), {host::Global(host::names::kScopePlugins)});
  Ref path = py::GetAttr(host::Global(host::names::kOs), names::kPath);
  return py::CallMethod(path, names::kJoin, {plugins, py::Text(kSkinRelativePath)});
}

}  // namespace

Ref MakeScreenClass(py::Borrowed globals) {
  Ref dict = py::Require(PyDict_New());
  Ref module_name = py::Text("jos");
  py::Check(PyDict_SetItemString(dict.get(), "__module__", module_name.get()));

  Ref skinfile = SkinFile();
  py::Check(PyDict_SetItemString(dict.get(), "skinfile", skinfile.get()));
  Ref skin = ReadSkin(skinfile);
  py::Check(PyDict_SetItemString(dict.get(), "skin", skin.get()));

  for (PyMethodDef& def : kMethods) {
    Ref function = py::Require(PyCFunction_NewEx(&def, nullptr, module_name.get()));
    py::Check(PyDict_SetItemString(dict.get(), def.ml_name, py::AsMethod(function).get()));
  }

  Ref base = Ref::borrow(PyDict_GetItemString(globals.get(), "Screen"));
  if (!base) throw py::NameError("name 'Screen' is not defined");
  Ref bases = py::Require(PyTuple_Pack(1, base.get()));
  Ref name = py::Text("VidrelJos");
  Ref metaclass = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(base.get())));
  Ref cls = py::Call(metaclass, {name, bases, dict});
  return cls;
}

bool IsScreen(const py::Operation& op, PyObject* instance) noexcept {
  return py::RunPy([&] {
    const char* method = std::strrchr(op.name, '.');
    py::RequireInstance(py::Borrowed(instance), state::ScreenClass(), "VidrelJos", method ? method + 1 : op.name);
  });
}

namespace {

// str(o) as bytes, or the fallback when that fails ordinarily.
std::string TextOf(const Ref& o, const char* fallback) {
  std::string out;
  if (!o || !py::Ordinary::Try([&] {
        Ref s = py::Str(o);
        out = std::string(py::BytesOfText(s, "text").view);
      })) {
    return fallback;
  }
  return out;
}

}  // namespace

std::string DescribeContained(const py::PendingError& error) {
  Ref type_name = error.type() ? Ref::steal(PyObject_GetAttrString(error.type().get(), "__name__")) : Ref();
  if (!type_name) py::Ordinary::SetAside();
  // "<type>: <message>"; when even that cannot be made (a message too
  // large for the memory left), the type alone. Nothing here may end the
  // process, and nothing but an ordinary failure is set aside.
  std::string kind;
  std::string what;
  if (!py::Ordinary::Try([&] {
        kind = TextOf(type_name, "Exception");
        what = kind;
        std::string message = TextOf(error.value(), "<unprintable error>");
        // One line, on standard output and in the dialog: a message's own
        // line breaks (a redirect loop's error has two) become blanks.
        for (char& c : message) {
          if (c == '\n' || c == '\r') c = ' ';
        }
        if (!message.empty()) what += ": " + message;
        what = state::Redacted(what);
      })) {
    what = kind;  // a type name holds no key
  }
  return what;
}

std::string ReportContained(const py::Operation& op) {
  // "<operation>: <type>: <message>"; when not even the line can be
  // written, nothing.
  const py::PendingError error = py::PendingError::Take();
  const std::string what = DescribeContained(error);
  if (!py::Ordinary::Try([&] { host::Write(std::string(op.name) + ": " + what + "\n"); })) return std::string();
  return what;
}

}  // namespace jos::screen
