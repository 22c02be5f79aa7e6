#include "jos/py/compat.hpp"

#include "jos/core/rules.hpp"

#if PY_MAJOR_VERSION < 3
#include <frameobject.h>
#endif

#include <cstring>
#include <unordered_map>

namespace jos::py {

namespace {

// The builtin __import__, owned: the import it runs may rebind it, or the
// namespace's __builtins__, while the caller still needs it.
Ref BuiltinImport(PyObject* globals) {
  Ref builtins = Ref::borrow(PyDict_GetItemString(globals, "__builtins__"));
  if (!builtins) builtins = Ref::borrow(PyEval_GetBuiltins());
  PyObject* table = BuiltinsTable(builtins.get());
  Ref import = table != nullptr ? Ref::borrow(PyDict_GetItemString(table, "__import__")) : Ref();
  if (!import) {
    PyErr_SetString(PyExc_ImportError, "__import__ not found");
    throw PyErrOccurred();
  }
  return import;
}

Ref CallImport(PyObject* import, const char* name, PyObject* globals, PyObject* fromlist,
               int level) {
  Ref py_name = Text(name);
  Ref py_level = Integer(level);
  return Require(PyObject_CallFunctionObjArgs(import, py_name.get(), globals, globals,
                                              fromlist != nullptr ? fromlist : Py_None,
                                              py_level.get(), nullptr));
}

}  // namespace

PyObject* BuiltinsTable(PyObject* builtins) {
  // A module's dict lives as long as the module.
  PyObject* table = builtins != nullptr && PyModule_Check(builtins) ? PyModule_GetDict(builtins) : builtins;
  return table != nullptr && PyDict_Check(table) ? table : nullptr;
}

namespace {

// A name object made once per literal (keyed by its address: every caller
// passes a string literal) and kept for the interpreter's life.
template <PyObject* (*Make)(const char*)>
PyObject* Cached(const char* ascii) {
  static std::unordered_map<const char*, PyObject*> names;
  auto found = names.find(ascii);
  if (found != names.end()) return found->second;
  PyObject* name = Make(ascii);
  if (name == nullptr) throw PyErrOccurred();
  names.emplace(ascii, name);
  return name;
}

}  // namespace

PyObject* Name(const char* ascii) {
#if PY_MAJOR_VERSION >= 3
  return Cached<PyUnicode_InternFromString>(ascii);
#else
  return Cached<PyString_InternFromString>(ascii);
#endif
}

PyObject* TextName(const char* ascii) {
#if PY_MAJOR_VERSION >= 3
  return Name(ascii);
#else
  return Cached<PyUnicode_FromString>(ascii);
#endif
}

#if PY_MAJOR_VERSION >= 3

PyModuleDef g_module_def = {PyModuleDef_HEAD_INIT, nullptr, nullptr, -1, nullptr,
                            nullptr, nullptr, nullptr, nullptr};

Ref CreateModule(const char* name) {
  g_module_def.m_name = name;
  return Require(PyModule_Create(&g_module_def));
}

void DiscardModule(PyObject*) {}

PyObject* ModuleResult(Ref module) { return module.release(); }

void SetPackage(PyObject* globals) {
  // Python 3 finds the modules beside this one through __package__, which
  // an extension module does not have while it is being created.
  Ref name = Ref::borrow(PyDict_GetItemString(globals, "__name__"));
  if (!name || !PyUnicode_Check(name.get())) return;
  Ref parts = Require(PyUnicode_RPartition(name.get(), Name(".")));
  Check(PyDict_SetItemString(globals, "__package__", PyTuple_GetItem(parts.get(), 0)));
}

Ref Text(std::string_view utf8) {
  return Require(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()),
                                      "surrogateescape"));
}

Ref TextFromFileBytes(std::string_view bytes) {
  return Require(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                                      "strict"));
}

bool IsText(PyObject* o) { return PyUnicode_Check(o); }

Ref OpenText(PyObject* open, PyObject* path) {
  // Lines end at a line feed alone and come back untranslated, as the
  // default mode reads them on Python 2.
  Ref args = Require(Py_BuildValue("(O)", path));
  Ref kwargs = Require(Py_BuildValue("{s:s,s:s}", "encoding", "utf-8", "newline", "\n"));
  return Require(PyObject_Call(open, args.get(), kwargs.get()));
}

TextBytes BytesOfText(PyObject* o, const char* what) {
  if (PyUnicode_Check(o)) {
    // The stable ABI of 3.9 has no view of a str's own UTF-8: a copy.
    Ref utf8 = Require(PyUnicode_AsUTF8String(o));
    char* data = nullptr;
    Py_ssize_t size = 0;
    Check(PyBytes_AsStringAndSize(utf8.get(), &data, &size));
    return {std::move(utf8), std::string_view(data, static_cast<size_t>(size))};
  }
  Ref type = TypeName(o);
  PyErr_Format(PyExc_TypeError, "%s must be a string, not %.200U", what, type.get());
  throw PyErrOccurred();
}

Ref TypeName(PyObject* o) {
  // A class's tp_name is its __name__; a builtin type's is its module and
  // name, but for the builtins module's own.
  PyTypeObject* type = Py_TYPE(o);
  Ref name = Require(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
  if (PyType_GetFlags(type) & Py_TPFLAGS_HEAPTYPE) return name;
  Ref module = Require(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!PyUnicode_Check(module.get()) || PyUnicode_CompareWithASCIIString(module.get(), "builtins") == 0) {
    return name;
  }
  return Require(PyUnicode_FromFormat("%U.%U", module.get(), name.get()));
}

Ref Integer(long value) { return Require(PyLong_FromLong(value)); }

Ref ListLine(PyObject* colour, PyObject* title) {
  if (PyUnicode_CheckExact(colour) && PyUnicode_CheckExact(title)) {
    return Require(PyUnicode_Concat(colour, title));
  }
  Ref joined = Require(PyNumber_Add(colour, title));
  return Require(PyObject_Str(joined.get()));
}

namespace {

// A builtin function kept in a class, as a function defined in the class
// body is kept: through an instance it gives a real bound method
// (types.MethodType), through the class the function itself; called, it
// calls the function.
struct MethodWrapper {
  PyObject_HEAD
  PyObject* function;
};

PyObject* g_method_type = nullptr;   // types.MethodType
PyObject* g_wrapper_type = nullptr;  // the wrapper's own type; both live as long as the process

// Made only by AsMethod: type(wrapper)() from Python gets a TypeError.
PyObject* WrapperNew(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "cannot create 'jos.method' instances");
  return nullptr;
}

PyObject* WrapperGet(PyObject* self, PyObject* instance, PyObject*) {
  PyObject* function = reinterpret_cast<MethodWrapper*>(self)->function;
  if (instance == nullptr || instance == Py_None) {
    Py_INCREF(function);
    return function;
  }
  return PyObject_CallFunctionObjArgs(g_method_type, function, instance, nullptr);
}

PyObject* WrapperCall(PyObject* self, PyObject* args, PyObject* kwargs) {
  return PyObject_Call(reinterpret_cast<MethodWrapper*>(self)->function, args, kwargs);
}

void WrapperDealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  Py_CLEAR(reinterpret_cast<MethodWrapper*>(self)->function);
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);  // an instance of a heap type holds its type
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

Ref AsMethod(PyObject* function) {
  if (g_method_type == nullptr) {
    Ref types = Require(PyImport_ImportModule("types"));
    g_method_type = Require(PyObject_GetAttrString(types.get(), "MethodType")).release();
  }
  if (g_wrapper_type == nullptr) g_wrapper_type = Require(PyType_FromSpec(&g_wrapper_spec)).release();
  Ref wrapper = Require(PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(g_wrapper_type), 0));
  Py_INCREF(function);
  reinterpret_cast<MethodWrapper*>(wrapper.get())->function = function;
  return wrapper;
}

void AttachClass(PyObject*, PyObject*) {}

Ref PlainClass(const char* name, PyObject* dict) {
  Ref bases = Require(PyTuple_New(0));
  return Require(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "sOO", name,
                                       bases.get(), dict));
}

Ref ImportClassic(const char* name, PyObject* globals, PyObject* fromlist) {
  Ref import = BuiltinImport(globals);
  // Owned: an import hook may rebind the namespace's __package__, and the
  // fallback below compares against the package the import was asked for.
  Ref package = Ref::borrow(PyDict_GetItemString(globals, "__package__"));
  if (package && PyUnicode_Check(package.get()) && PyUnicode_GetLength(package.get()) > 0) {
    try {
      return CallImport(import.get(), name, globals, fromlist, 1);
    } catch (PyErrOccurred&) {
      // Fall back to the top level only when the module itself is not
      // beside us; an error raised while running it goes to the caller.
      if (!PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) throw;
      PyObject *type, *value, *tb;
      PyErr_Fetch(&type, &value, &tb);
      PyErr_NormalizeException(&type, &value, &tb);
      Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
      Ref missing = Ref::steal(PyObject_GetAttrString(v.get(), "name"));
      PyErr_Clear();
      std::string first(name);
      first = first.substr(0, first.find('.'));
      Ref expected = Ref::steal(PyUnicode_FromFormat("%U.%s", package.get(), first.c_str()));
      int same = (missing && expected) ? PyObject_RichCompareBool(missing.get(), expected.get(), Py_EQ)
                                       : 0;
      if (same != 1) {
        PyErr_Restore(t.release(), v.release(), b.release());
        throw;
      }
    }
  }
  return CallImport(import.get(), name, globals, fromlist, 0);
}

#else  // Python 2.7

PyMethodDef g_no_functions[] = {{nullptr, nullptr, 0, nullptr}};

Ref CreateModule(const char* name) {
  // Py_InitModule4 returns a borrowed reference; the entry point keeps one.
  PyObject* module = Py_InitModule4(name, g_no_functions, nullptr, nullptr, PYTHON_API_VERSION);
  if (module == nullptr) throw PyErrOccurred();
  return Ref::borrow(module);
}

void DiscardModule(PyObject* module) {
  // The interpreter leaves a failed extension module in sys.modules, where
  // a second import would find it half made.
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  const char* name = PyModule_GetName(module);
  PyObject* modules = PyImport_GetModuleDict();
  if (name != nullptr && PyDict_GetItemString(modules, name) == module) {
    PyDict_DelItemString(modules, name);
  }
  PyErr_Clear();
  PyErr_Restore(type, value, tb);
}

PyObject* ModuleResult(Ref) { return nullptr; }

void SetPackage(PyObject*) {}  // Python 2 finds the package from __name__

Ref Text(std::string_view utf8) {
  return Require(PyString_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
}

Ref TextFromFileBytes(std::string_view bytes) { return Text(bytes); }

bool IsText(PyObject* o) { return PyString_Check(o) || PyUnicode_Check(o); }

Ref OpenText(PyObject* open, PyObject* path) {
  return Require(PyObject_CallFunctionObjArgs(open, path, nullptr));
}

TextBytes BytesOfText(PyObject* o, const char* what) {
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
  PyErr_Format(PyExc_TypeError, "%s must be a string, not %.200s", what, Py_TYPE(o)->tp_name);
  throw PyErrOccurred();
}

Ref TypeName(PyObject* o) { return Text(Py_TYPE(o)->tp_name); }

Ref Integer(long value) { return Require(PyInt_FromLong(value)); }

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

Ref ListLine(PyObject* colour, PyObject* title) {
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

Ref AsMethod(PyObject* function) { return Require(PyMethod_New(function, nullptr, nullptr)); }

void AttachClass(PyObject* method, PyObject* cls) {
  // An unbound method checks its first argument against im_class, which
  // must not stay NULL once the method can be reached through the class.
  auto* m = reinterpret_cast<PyMethodObject*>(method);
  Py_INCREF(cls);
  Py_XSETREF(m->im_class, cls);
}

Ref PlainClass(const char* name, PyObject* dict) {
  Ref bases = Require(PyTuple_New(0));
  Ref py_name = Text(name);
  return Require(PyClass_New(bases.get(), dict, py_name.get()));
}

Ref ImportClassic(const char* name, PyObject* globals, PyObject* fromlist) {
  // Level -1 is Python 2's own rule: beside the importing module first.
  return CallImport(BuiltinImport(globals).get(), name, globals, fromlist, -1);
}

#endif

#if PY_MAJOR_VERSION >= 3

// The stable ABI makes no frames: the error is raised again from a line of
// code compiled for the purpose, whose code object is named after the
// operation, so that the interpreter puts the entry on the traceback itself.
// The error keeps the context it had.
void AddTraceback(const char* function, const char* file, int line) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (value == nullptr) {
    PyErr_Restore(type, value, tb);
    return;
  }
  if (tb != nullptr) PyException_SetTraceback(value, tb);
  Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
  std::string source(static_cast<size_t>(line > 1 ? line - 1 : 0), '\n');
  source += "raise error\n";
  Ref code = Ref::steal(Py_CompileString(source.c_str(), file, Py_file_input));
  Ref replace = code ? Ref::steal(PyObject_GetAttrString(code.get(), "replace")) : Ref();
  Ref args = replace ? Ref::steal(PyTuple_New(0)) : Ref();
  Ref kwargs = args ? Ref::steal(Py_BuildValue("{s:s}", "co_name", function)) : Ref();
  Ref named = kwargs ? Ref::steal(PyObject_Call(replace.get(), args.get(), kwargs.get())) : Ref();
  Ref globals = named ? Ref::steal(PyDict_New()) : Ref();
  const bool ready = globals && PyDict_SetItemString(globals.get(), "error", v.get()) == 0 &&
                     PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()) == 0;
  PyErr_Clear();
  if (ready) {
    Ref context = Ref::steal(PyException_GetContext(v.get()));
    Ref result = Ref::steal(PyEval_EvalCode(named.get(), globals.get(), globals.get()));
    PyObject *raised_type, *raised, *raised_tb;
    PyErr_Fetch(&raised_type, &raised, &raised_tb);
    PyErr_NormalizeException(&raised_type, &raised, &raised_tb);
    Ref rt = Ref::steal(raised_type), r = Ref::steal(raised), rb = Ref::steal(raised_tb);
    // The error's traceback holds the frame and so these globals: without
    // the error in them there is no cycle to wait for the collector.
    if (PyDict_DelItemString(globals.get(), "error") != 0) PyErr_Clear();
    if (r.get() == v.get() && rb) {
      PyException_SetContext(v.get(), context.release());
      PyErr_Restore(t.release(), v.release(), rb.release());
      return;
    }
  }
  // Whatever failed above, the original error is the one to report.
  PyErr_Restore(t.release(), v.release(), b.release());
}

#else

// An empty code object named after the operation, in a frame of its own,
// put on the traceback: public calls only.
void AddTraceback(const char* function, const char* file, int line) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyCodeObject* code = PyCode_NewEmpty(file, function, line);
  PyObject* globals = code != nullptr ? PyDict_New() : nullptr;
  PyFrameObject* frame =
      globals != nullptr ? PyFrame_New(PyThreadState_Get(), code, globals, nullptr) : nullptr;
  // Whatever failed above, the original error is the one to report.
  PyErr_Clear();
  PyErr_Restore(type, value, tb);
  if (frame != nullptr) {
    frame->f_lineno = line;
    PyTraceBack_Here(frame);
  }
  Py_XDECREF(frame);
  Py_XDECREF(globals);
  Py_XDECREF(code);
}

#endif

}  // namespace jos::py
