#include "jos/py/compat.hpp"

#include "jos/core/rules.hpp"
#include "jos/py/error.hpp"

#if PY_MAJOR_VERSION < 3
#include <frameobject.h>
#endif

#include <cstring>

#ifdef Py_LIMITED_API
// Names the stable ABI this file is built on, for the build's own check.
#define JOS_STRING(x) #x
#define JOS_EXPANDED(x) JOS_STRING(x)
extern "C" __attribute__((used)) const char jos_built_on[] = "Py_LIMITED_API=" JOS_EXPANDED(Py_LIMITED_API);
#endif

namespace jos::py {

namespace {

// The builtin __import__, owned: the import it runs may rebind it, or the
// namespace's __builtins__, while the caller still needs it.
Ref BuiltinImport(Borrowed globals) {
  Ref builtins = Ref::borrow(PyDict_GetItemString(globals.get(), "__builtins__"));
  if (!builtins) builtins = Ref::borrow(PyEval_GetBuiltins());
  const Borrowed table = BuiltinsTable(builtins);
  Ref import = table ? Ref::borrow(PyDict_GetItemString(table.get(), "__import__")) : Ref();
  if (!import) throw ImportError("__import__ not found");
  return import;
}

Ref CallImport(Handle import, const char* name, Borrowed globals, PyObject* fromlist, int level) {
  Ref py_name = Text(name);
  Ref py_level = Integer(level);
  return Require(PyObject_CallFunctionObjArgs(import.get(), py_name.get(), globals.get(), globals.get(),
                                              fromlist != nullptr ? fromlist : Py_None,
                                              py_level.get(), nullptr));
}

Ref ImportWith(const char* name, Borrowed globals, PyObject* fromlist);

}  // namespace

Borrowed BuiltinsTable(Handle builtins) {
  // A module's dict lives as long as the module.
  PyObject* given = builtins.get();
  PyObject* table = given != nullptr && PyModule_Check(given) ? PyModule_GetDict(given) : given;
  return Borrowed(table != nullptr && PyDict_Check(table) ? table : nullptr);
}

Ref ImportClassic(const char* name, Borrowed globals) { return ImportWith(name, globals, nullptr); }

Ref ImportClassic(const char* name, Borrowed globals, Handle fromlist) {
  return ImportWith(name, globals, fromlist.get());
}

void RaiseNameNotDefined(const char* name) {
  throw NameError(kPython3 ? "name '%s' is not defined" : "global name '%s' is not defined", name);
}

#if PY_MAJOR_VERSION >= 3

bool IsModuleMissing(const char* name) {
  if (!PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) return false;
  PendingError error = PendingError::Take();
  Ref missing = Ref::steal(PyObject_GetAttrString(error.value().get(), "name"));
  bool same = false;
  if (missing && PyUnicode_Check(missing.get())) {
    same = PyUnicode_CompareWithASCIIString(missing.get(), name) == 0;
  } else if (!missing && !PyErr_ExceptionMatches(PyExc_Exception)) {
    throw PyErrOccurred();  // an interrupt while the error was read goes on
  }
  PyErr_Clear();
  std::move(error).Restore();
  return same;
}

void RaiseCannotImport(Handle module, const char* name) {
  // Python 3's own wording names the module and where it came from.
  Ref module_name = Ref::steal(PyObject_GetAttrString(module.get(), "__name__"));
  PyErr_Clear();
  Ref file = Ref::steal(PyObject_GetAttrString(module.get(), "__file__"));
  PyErr_Clear();
  Ref where = file ? Require(PyObject_Str(file.get())) : Text("unknown location");
  Ref shown_name = module_name ? Require(PyObject_Str(module_name.get())) : Text("?");
  throw ImportError("cannot import name '%s' from '%s' (%s)", name,
                    std::string(BytesOfText(shown_name, "name").view).c_str(),
                    std::string(BytesOfText(where, "file").view).c_str());
}

PyModuleDef g_module_def = {PyModuleDef_HEAD_INIT, nullptr, nullptr, -1, nullptr,
                            nullptr, nullptr, nullptr, nullptr};

Ref CreateModule(const char* name) {
  g_module_def.m_name = name;
  return Require(PyModule_Create(&g_module_def));
}

void DiscardModule(Handle) {}

PyObject* ModuleResult(Ref module) { return module.release(); }

void SetPackage(Borrowed globals) {
  // Python 3 finds the modules beside this one through __package__, which
  // an extension module does not have while it is being created.
  Ref name = Ref::borrow(PyDict_GetItemString(globals.get(), "__name__"));
  if (!name || !PyUnicode_Check(name.get())) return;
  static const Name dot{"."};
  Ref parts = Require(PyUnicode_RPartition(name.get(), dot.get().get()));
  Check(PyDict_SetItemString(globals.get(), "__package__", PyTuple_GetItem(parts.get(), 0)));
}

Ref Text(std::string_view utf8) {
  return Require(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()),
                                      "surrogateescape"));
}

Ref TextFromFileBytes(std::string_view bytes) {
  return Require(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                                      "strict"));
}

bool IsText(Handle o) { return PyUnicode_Check(o.get()); }

Ref OpenText(Handle open, Handle path) {
  // Lines end at a line feed alone and come back untranslated, as the
  // default mode reads them on Python 2.
  Ref args = Require(Py_BuildValue("(O)", path.get()));
  Ref kwargs = Require(Py_BuildValue("{s:s,s:s}", "encoding", "utf-8", "newline", "\n"));
  return Require(PyObject_Call(open.get(), args.get(), kwargs.get()));
}

TextBytes BytesOfText(Handle o, const char* what) {
  if (PyUnicode_Check(o.get())) {
    // The stable ABI of 3.9 has no view of a str's own UTF-8: a copy.
    Ref utf8 = Require(PyUnicode_AsUTF8String(o.get()));
    char* data = nullptr;
    Py_ssize_t size = 0;
    Check(PyBytes_AsStringAndSize(utf8.get(), &data, &size));
    return {std::move(utf8), std::string_view(data, static_cast<size_t>(size))};
  }
  Ref type = TypeName(o);
  throw TypeError("%s must be a string, not %.200U", what, type.get());
}

namespace {

// str(o) as text: a metaclass may make __name__ or __module__ anything.
Ref AsText(Ref o) {
  if (PyUnicode_Check(o.get())) return o;
  Ref text = Require(PyObject_Str(o.get()));
  if (!PyUnicode_Check(text.get())) throw TypeError("__str__ returned non-string");
  return text;
}

}  // namespace

Ref TypeName(Handle o) {
  // A class's tp_name is its __name__; a builtin type's is its module and
  // name, but for the builtins module's own. Always text, whatever a
  // metaclass makes of either name.
  PyTypeObject* type = Py_TYPE(o.get());
  Ref name = AsText(Require(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__")));
  if (PyType_GetFlags(type) & Py_TPFLAGS_HEAPTYPE) return name;
  Ref module = Require(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!PyUnicode_Check(module.get()) || PyUnicode_CompareWithASCIIString(module.get(), "builtins") == 0) {
    return name;
  }
  return Require(PyUnicode_FromFormat("%U.%U", module.get(), name.get()));
}

Ref Integer(long value) { return Require(PyLong_FromLong(value)); }

Ref ListLine(Handle colour, Handle title) {
  if (PyUnicode_CheckExact(colour.get()) && PyUnicode_CheckExact(title.get())) {
    return Require(PyUnicode_Concat(colour.get(), title.get()));
  }
  Ref joined = Require(PyNumber_Add(colour.get(), title.get()));
  return Require(PyObject_Str(joined.get()));
}

namespace {

// A builtin function kept in a class, as a function defined in the class
// body is kept: through an instance it gives a real bound method
// (types.MethodType), through the class the function itself; called, it
// calls the function.
struct MethodWrapper {
  PyObject_HEAD
  PyObject* function;  // owned
};

PyObject* g_method_type = nullptr;   // types.MethodType
PyObject* g_wrapper_type = nullptr;  // the wrapper's own type; both live as long as the process

// Made only by AsMethod: type(wrapper)() from Python gets a TypeError.
PyObject* WrapperNew(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "cannot create 'jos.method' instances");
  return nullptr;
}

// The type is a heap type, and a heap type's __new__ can be replaced from
// Python on the interpreters the stable ABI of 3.9 covers (no immutable
// types before 3.10): a holder made that way holds no function, and says so.
PyObject* HeldFunction(PyObject* self) {
  PyObject* function = reinterpret_cast<MethodWrapper*>(self)->function;
  if (function == nullptr) PyErr_SetString(PyExc_TypeError, "empty 'jos.method' holder");
  return function;
}

PyObject* WrapperGet(PyObject* self, PyObject* instance, PyObject*) {
  PyObject* function = HeldFunction(self);
  if (function == nullptr) return nullptr;
  if (instance == nullptr || instance == Py_None) return Ref::borrow(function).release();
  return PyObject_CallFunctionObjArgs(g_method_type, function, instance, nullptr);
}

PyObject* WrapperCall(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* function = HeldFunction(self);
  return function != nullptr ? PyObject_Call(function, args, kwargs) : nullptr;
}

void WrapperDealloc(PyObject* self) {
  // An instance of a heap type holds its type: dropped after the memory.
  Ref type = Ref::steal(reinterpret_cast<PyObject*>(Py_TYPE(self)));
  Ref function = Ref::steal(std::exchange(reinterpret_cast<MethodWrapper*>(self)->function, nullptr));
  reinterpret_cast<freefunc>(PyType_GetSlot(Py_TYPE(self), Py_tp_free))(self);
}

PyType_Slot g_wrapper_slots[] = {
    {Py_tp_descr_get, reinterpret_cast<void*>(&WrapperGet)},
    {Py_tp_call, reinterpret_cast<void*>(&WrapperCall)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&WrapperDealloc)},
    {Py_tp_new, reinterpret_cast<void*>(&WrapperNew)},
    {0, nullptr},
};
PyType_Spec g_wrapper_spec = {"jos.method", sizeof(MethodWrapper), 0, Py_TPFLAGS_DEFAULT, g_wrapper_slots};

}  // namespace

Ref AsMethod(Handle function, Handle) {
  if (g_method_type == nullptr) {
    Ref types = Require(PyImport_ImportModule("types"));
    g_method_type = Require(PyObject_GetAttrString(types.get(), "MethodType")).release();
  }
  if (g_wrapper_type == nullptr) g_wrapper_type = Require(PyType_FromSpec(&g_wrapper_spec)).release();
  Ref wrapper = Require(PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(g_wrapper_type), 0));
  reinterpret_cast<MethodWrapper*>(wrapper.get())->function = Ref::borrow(function.get()).release();
  return wrapper;
}

Ref PlainClass(const char* name, Handle dict) {
  Ref bases = Require(PyTuple_New(0));
  return Require(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "sOO", name,
                                       bases.get(), dict.get()));
}

namespace {

Ref ImportWith(const char* name, Borrowed globals, PyObject* fromlist) {
  Ref import = BuiltinImport(globals);
  // Owned: an import hook may rebind the namespace's __package__, and the
  // fallback below compares against the package the import was asked for.
  Ref package = Ref::borrow(PyDict_GetItemString(globals.get(), "__package__"));
  if (package && PyUnicode_Check(package.get()) && PyUnicode_GetLength(package.get()) > 0) {
    try {
      return CallImport(import, name, globals, fromlist, 1);
    } catch (PyErrOccurred&) {
      // Fall back to the top level only when the module itself is not
      // beside us; an error raised while running it goes to the caller.
      if (!PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) throw;
      PendingError error = PendingError::Take();
      Ref missing = Ref::steal(PyObject_GetAttrString(error.value().get(), "name"));
      PyErr_Clear();
      std::string first(name);
      first = first.substr(0, first.find('.'));
      Ref expected = Ref::steal(PyUnicode_FromFormat("%U.%s", package.get(), first.c_str()));
      const int same = (missing && expected) ? PyObject_RichCompareBool(missing.get(), expected.get(), Py_EQ)
                                             : 0;
      if (same != 1) std::move(error).Raise();
    }
  }
  return CallImport(import, name, globals, fromlist, 0);
}

}  // namespace

#else  // Python 2.7

void RaiseCannotImport(Handle, const char* name) { throw ImportError("cannot import name %s", name); }

bool IsModuleMissing(const char*) { return false; }  // Python 2 takes the top-level Image alone

PyMethodDef g_no_functions[] = {{nullptr, nullptr, 0, nullptr}};

Ref CreateModule(const char* name) {
  // Py_InitModule4 returns a borrowed reference; the entry point keeps one.
  PyObject* module = Py_InitModule4(name, g_no_functions, nullptr, nullptr, PYTHON_API_VERSION);
  if (module == nullptr) throw PyErrOccurred();
  return Ref::borrow(module);
}

void DiscardModule(Handle module) {
  // The interpreter leaves a failed extension module in sys.modules, where
  // a second import would find it half made.
  ErrorScope keep;
  const char* name = PyModule_GetName(module.get());
  PyObject* modules = PyImport_GetModuleDict();
  if (name != nullptr && PyDict_GetItemString(modules, name) == module.get()) {
    PyDict_DelItemString(modules, name);
  }
}

PyObject* ModuleResult(Ref) { return nullptr; }

void SetPackage(Borrowed) {}  // Python 2 finds the package from __name__

Ref Text(std::string_view utf8) {
  return Require(PyString_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
}

Ref TextFromFileBytes(std::string_view bytes) { return Text(bytes); }

bool IsText(Handle o) { return PyString_Check(o.get()) || PyUnicode_Check(o.get()); }

Ref OpenText(Handle open, Handle path) {
  return Require(PyObject_CallFunctionObjArgs(open.get(), path.get(), nullptr));
}

TextBytes BytesOfText(Handle text, const char* what) {
  PyObject* o = text.get();
  if (PyString_Check(o)) {
    return {Ref::borrow(o), std::string_view(PyString_AS_STRING(o),
                                             static_cast<size_t>(PyString_GET_SIZE(o)))};
  }
  if (PyUnicode_Check(o)) {
    Ref utf8 = Require(PyUnicode_AsUTF8String(o));
    std::string_view view(PyString_AS_STRING(utf8.get()),
                          static_cast<size_t>(PyString_GET_SIZE(utf8.get())));
    return {std::move(utf8), view};
  }
  throw TypeError("%s must be a string, not %.200s", what, Py_TYPE(o)->tp_name);
}

Ref TypeName(Handle o) { return Text(Py_TYPE(o.get())->tp_name); }

Ref Integer(long value) { return Require(PyInt_FromLong(value)); }

namespace {

// colour + title as one str, for an all-ASCII unicode title: its UTF-8 form
// is its code points, written straight into the line.
Ref AsciiLine(PyObject* colour, PyObject* title) {
  const Py_ssize_t colour_size = PyString_GET_SIZE(colour);
  const Py_ssize_t title_size = PyUnicode_GET_SIZE(title);
  Ref line = Require(PyString_FromStringAndSize(nullptr, colour_size + title_size));
  char* out = PyString_AS_STRING(line.get());
  if (!NarrowAscii(PyUnicode_AS_UNICODE(title), static_cast<size_t>(title_size), out + colour_size)) {
    return Ref();
  }
  std::memcpy(out, PyString_AS_STRING(colour), static_cast<size_t>(colour_size));
  return line;
}

}  // namespace

Ref ListLine(Handle colour_handle, Handle title_handle) {
  PyObject* colour = colour_handle.get();
  PyObject* title = title_handle.get();
  // The UTF-8 form of a unicode title is an exact str, whatever the title's
  // own type: from here on the title is a byte string or not text at all.
  Ref utf8;
  if (PyUnicode_Check(title)) {
    if (PyString_CheckExact(colour)) {
      if (Ref line = AsciiLine(colour, title)) return line;
    }
    utf8 = Require(PyUnicode_AsUTF8String(title));
    title = utf8.get();
  }
  if (!PyString_CheckExact(colour) || !PyString_CheckExact(title)) {
    Ref joined = Require(PyNumber_Add(colour, title));
    return Require(PyObject_Str(joined.get()));
  }
  const Py_ssize_t colour_size = PyString_GET_SIZE(colour);
  const Py_ssize_t title_size = PyString_GET_SIZE(title);
  Ref line = Require(PyString_FromStringAndSize(nullptr, colour_size + title_size));
  char* out = PyString_AS_STRING(line.get());
  std::memcpy(out, PyString_AS_STRING(colour), static_cast<size_t>(colour_size));
  std::memcpy(out + colour_size, PyString_AS_STRING(title), static_cast<size_t>(title_size));
  return line;
}

// An unbound method of the class from the start: its im_class is never
// NULL where Python code can reach it.
Ref AsMethod(Handle function, Handle cls) { return Require(PyMethod_New(function.get(), nullptr, cls.get())); }

Ref PlainClass(const char* name, Handle dict) {
  Ref bases = Require(PyTuple_New(0));
  Ref py_name = Text(name);
  return Require(PyClass_New(bases.get(), dict.get(), py_name.get()));
}

namespace {

Ref ImportWith(const char* name, Borrowed globals, PyObject* fromlist) {
  // Level -1 is Python 2's own rule: beside the importing module first.
  return CallImport(BuiltinImport(globals), name, globals, fromlist, -1);
}

}  // namespace

#endif

#if PY_MAJOR_VERSION >= 3

// The stable ABI makes no frames: the error is raised again from a line of
// code compiled for the purpose, whose code object is named after the
// operation, so that the interpreter puts the entry on the traceback itself.
// The error keeps the context it had.
void AddTraceback(const char* function, const char* file, int line) {
  PendingError error = PendingError::Take();
  if (!error.value()) {
    std::move(error).Restore();
    return;
  }
  if (error.traceback()) PyException_SetTraceback(error.value().get(), error.traceback().get());
  std::string source(static_cast<size_t>(line > 1 ? line - 1 : 0), '\n');
  source += "raise error\n";
  Ref code = Ref::steal(Py_CompileString(source.c_str(), file, Py_file_input));
  Ref replace = code ? Ref::steal(PyObject_GetAttrString(code.get(), "replace")) : Ref();
  Ref args = replace ? Ref::steal(PyTuple_New(0)) : Ref();
  Ref kwargs = args ? Ref::steal(Py_BuildValue("{s:s}", "co_name", function)) : Ref();
  Ref named = kwargs ? Ref::steal(PyObject_Call(replace.get(), args.get(), kwargs.get())) : Ref();
  Ref globals = named ? Ref::steal(PyDict_New()) : Ref();
  const bool ready = globals && PyDict_SetItemString(globals.get(), "error", error.value().get()) == 0 &&
                     PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()) == 0;
  PyErr_Clear();
  if (ready) {
    Ref context = Ref::steal(PyException_GetContext(error.value().get()));
    Ref result = Ref::steal(PyEval_EvalCode(named.get(), globals.get(), globals.get()));
    PendingError raised = PendingError::Take();
    // The error's traceback holds the frame and so these globals: without
    // the error in them there is no cycle to wait for the collector.
    if (PyDict_DelItemString(globals.get(), "error") != 0) PyErr_Clear();
    if (raised.value().get() == error.value().get()) {
      if (raised.traceback()) {
        PyException_SetContext(error.value().get(), context.release());
        error.SetTraceback(raised.traceback());
      }
    } else if (raised.value()) {
      // The frame ran pending signal handlers, or a trace function, and
      // what they raised goes on in its place (an interrupt is never lost),
      // with the error it interrupted as its context.
      Ref own_context = Ref::steal(PyException_GetContext(raised.value().get()));
      if (!own_context) PyException_SetContext(raised.value().get(), Ref::borrow(error.value().get()).release());
      std::move(raised).Restore();
      return;
    }
  }
  // Whatever failed above, the original error is the one to report.
  std::move(error).Restore();
}

#else

// An empty code object named after the operation, in a frame of its own,
// put on the traceback: public calls only.
void AddTraceback(const char* function, const char* file, int line) {
  Ref frame;
  {
    ErrorScope keep;  // whatever fails here, the original error is the one to report
    Ref code = Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(file, function, line)));
    Ref globals = code ? Ref::steal(PyDict_New()) : Ref();
    if (globals) {
      frame = Ref::steal(reinterpret_cast<PyObject*>(PyFrame_New(
          PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()), globals.get(), nullptr)));
    }
    PyErr_Clear();
  }
  if (frame) {
    auto* f = reinterpret_cast<PyFrameObject*>(frame.get());
    f->f_lineno = line;
    PyTraceBack_Here(f);
  }
}

#endif

}  // namespace jos::py
