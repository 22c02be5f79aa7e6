#include <string>

#include "jos/core/settings.hpp"
#include "jos/host/host.hpp"
#include "jos/py/call.hpp"
#include "jos/screen/screen.hpp"
#include "jos/state/module.hpp"

namespace jos::screen {

using py::Ref;

namespace {

template <class F>
PyCFunction AsCFunction(F* f) {
  // METH_KEYWORDS functions travel as PyCFunction; the detour through a
  // plain function pointer type keeps the cast well-defined for the compiler.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// In the order the class body defines them.
PyMethodDef kMethods[] = {
    {"__init__", AsCFunction(Init), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"layoutFinished", AsCFunction(LayoutFinished), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"ParsirajPodatke", AsCFunction(ParsirajPodatke), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"setCover", AsCFunction(SetCover), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"setBackdrop", AsCFunction(SetBackdrop), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"key_ok", AsCFunction(KeyOk), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"key_ok1", AsCFunction(KeyOk1), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"clearList", AsCFunction(ClearList), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"credit", AsCFunction(Credit), METH_VARARGS | METH_KEYWORDS, nullptr},
};

// The whole skin file, read once with the builtin open.
Ref ReadSkin(PyObject* skinfile) {
  Ref file = py::OpenText(host::Global("open").get(), skinfile);
  Ref content;
  py::WithFile(file.get(), [&](PyObject* f) { content = py::CallMethod(f, "read"); });
  return content;
}

Ref SkinFile() {
  Ref plugins = py::Call(host::Global("resolveFilename").get(), {host::Global("SCOPE_PLUGINS").get()});
  Ref path = py::GetAttr(host::Global("os").get(), "path");
  Ref relative = py::Text(kSkinRelativePath);
  return py::CallMethod(path.get(), "join", {plugins.get(), relative.get()});
}

}  // namespace

Ref MakeScreenClass(PyObject* globals) {
  Ref dict = py::Require(PyDict_New());
  Ref module_name = py::Text("jos");
  py::Check(PyDict_SetItemString(dict.get(), "__module__", module_name.get()));

  Ref skinfile = SkinFile();
  py::Check(PyDict_SetItemString(dict.get(), "skinfile", skinfile.get()));
  Ref skin = ReadSkin(skinfile.get());
  py::Check(PyDict_SetItemString(dict.get(), "skin", skin.get()));

  Ref methods[sizeof kMethods / sizeof kMethods[0]];
  size_t i = 0;
  for (PyMethodDef& def : kMethods) {
    Ref function = py::Require(PyCFunction_NewEx(&def, nullptr, module_name.get()));
    methods[i] = py::AsMethod(function.get());
    py::Check(PyDict_SetItemString(dict.get(), def.ml_name, methods[i].get()));
    ++i;
  }

  Ref base = Ref::borrow(PyDict_GetItemString(globals, "Screen"));
  if (!base) {
    PyErr_SetString(PyExc_NameError, "name 'Screen' is not defined");
    throw py::PyErrOccurred();
  }
  Ref bases = py::Require(PyTuple_Pack(1, base.get()));
  Ref name = py::Text("VidrelJos");
  Ref metaclass = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(base.get())));
  Ref cls = py::Call(metaclass.get(), {name.get(), bases.get(), dict.get()});
  for (Ref& method : methods) py::AttachClass(method.get(), cls.get());
  return cls;
}

PyObject* OnlySelf(const char* method, PyObject* args, PyObject* kwargs) {
  const Py_ssize_t positional = PyTuple_Size(args);
  const Py_ssize_t keywords = kwargs != nullptr ? PyDict_Size(kwargs) : 0;
  // Borrowed on purpose: the interpreter holds the argument tuple for the
  // whole call, and a tuple cannot change.
  if (positional == 1 && keywords == 0) return PyTuple_GetItem(args, 0);
  if (positional <= 1 && keywords > 0) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    PyDict_Next(kwargs, &pos, &key, &value);
    // Owned before str() runs its code, which may change the dict.
    Ref keyword = Ref::borrow(key);
    Ref name = py::Str(keyword.get());
    py::TextBytes text = py::BytesOfText(name.get(), "keyword");
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%.400s'", method,
                 std::string(text.view).c_str());
  } else if (py::kPython3) {
    PyErr_Format(PyExc_TypeError, "%s() takes 1 positional argument but %zd were given", method,
                 positional);
  } else {
    PyErr_Format(PyExc_TypeError, "%s() takes exactly 1 argument (%zd given)", method,
                 positional + keywords);
  }
  throw py::PyErrOccurred();
}

namespace {

// str(o) as bytes, or the fallback when that fails.
std::string TextOf(PyObject* o, const char* fallback) {
  std::string out;
  if (o == nullptr || !py::RunPy([&] {
        Ref s = py::Str(o);
        out = std::string(py::BytesOfText(s.get(), "text").view);
      })) {
    PyErr_Clear();
    return fallback;
  }
  return out;
}

}  // namespace

std::string ReportContained(const py::Operation& op) noexcept {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
  Ref type_name = t ? Ref::steal(PyObject_GetAttrString(t.get(), "__name__")) : Ref();
  PyErr_Clear();
  // "<operation>: <type>: <message>"; when even that cannot be made (a
  // message too large for the memory left), the line without the message;
  // when not that either, nothing. Nothing here may end the process.
  std::string kind;
  std::string what;
  if (!py::RunPy([&] {
        kind = TextOf(type_name.get(), "Exception");
        what = kind;
        const std::string message = TextOf(v.get(), "<unprintable error>");
        if (!message.empty()) what += ": " + message;
        what = state::Redacted(what);
      })) {
    PyErr_Clear();
    what = kind;  // a type name holds no key
  }
  if (!py::RunPy([&] { host::Write(std::string(op.name) + ": " + what + "\n"); })) {
    PyErr_Clear();
    return std::string();
  }
  return what;
}

}  // namespace jos::screen
