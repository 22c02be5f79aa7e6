// Everything that differs between the Python 2.7 and the Python 3 C API.
//
// The rest of the module speaks in these terms only: text, integers, method
// binding, plain classes, the classic import and traceback entries.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "jos/py/ref.hpp"

// The module's entry point, named as the interpreter looks it up:
// PyInit_<name> returning the module on Python 3, init<name> on Python 2.
#if PY_MAJOR_VERSION >= 3
#define JOS_PY_ENTRY_POINT(module, make) \
  extern "C" __attribute__((visibility("default"))) PyObject* PyInit_##module(void) { return make(); }
#else
#define JOS_PY_ENTRY_POINT(module, make) \
  extern "C" __attribute__((visibility("default"))) void init##module(void) { make(); }
#endif

namespace jos::py {

#if PY_MAJOR_VERSION >= 3
inline constexpr bool kPython3 = true;
#else
inline constexpr bool kPython3 = false;
#endif

// The module object for the entry point, with no functions and no
// documentation (Python 2 registers it in sys.modules at once, under the
// package's dotted name when it is imported from a package).
Ref CreateModule(const char* name);
// After a failed load: nothing of the half-made module stays importable.
void DiscardModule(Handle module);
// The entry point's result for the module (Python 3 returns it).
PyObject* ModuleResult(Ref module);
// Gives the namespace the package it belongs to, for ImportClassic.
void SetPackage(Borrowed globals);

// Where the library keeps what the load binds, on each interpreter.
inline constexpr const char* kHttpErrorModule = kPython3 ? "urllib.error" : "urllib2";
inline constexpr const char* kUrlopenModule = kPython3 ? "urllib.request" : "urllib";  // bound as urllib
inline constexpr const char* kParseQsModule = kPython3 ? "urllib.parse" : "urlparse";
inline constexpr const char* kUnquoteModule = kPython3 ? "urllib.parse" : "urllib";
inline constexpr const char* kRequestModule = kPython3 ? "urllib.request" : "urllib2";
// The HTTP client under it, whose HTTPException covers a reply cut short.
inline constexpr const char* kHttpClientModule = kPython3 ? "http.client" : "httplib";
// The low-level thread module: start_new_thread, allocate_lock.
inline constexpr const char* kThreadModule = kPython3 ? "_thread" : "thread";
// Where OSError's family lives: the builtins on Python 3, `exceptions` on 2.
inline constexpr const char* kBuiltinErrorsModule = kPython3 ? "builtins" : "exceptions";
// Python 3 images ship the imaging library as PIL.Image, Python 2 images as
// a top-level Image.
inline constexpr bool kImagingInPil = kPython3;

// The interpreter's own errors for a name that is not there, worded as it
// words them: a global name, and `from module import name`.
[[noreturn]] void RaiseNameNotDefined(const char* name);
// Whether the pending error says that the module of this very name is not
// there (Python 3's ModuleNotFoundError for it), rather than that it failed
// to import. Reads the error without clearing it.
bool IsModuleMissing(const char* name);
[[noreturn]] void RaiseCannotImport(Handle module, const char* name);

// The interpreter's text type from UTF-8 bytes: a byte string on Python 2,
// str on Python 3.
Ref Text(std::string_view utf8);

// Text from bytes read from a file: unchanged on Python 2; decoded as UTF-8
// on Python 3, where undecodable bytes are an error (UnicodeDecodeError).
Ref TextFromFileBytes(std::string_view bytes);

// open(path) with the builtin `open`, for reading text: the default mode on
// Python 2 (bytes as they are), UTF-8 on Python 3.
Ref OpenText(Handle open, Handle path);

// A name made once, on first use, by Make from its ASCII text, and kept as
// long as the interpreter.
template <PyObject* (*Make)(const char*)>
class BasicName {
 public:
  explicit constexpr BasicName(const char* ascii) noexcept : ascii_(ascii) {}
  BasicName(const BasicName&) = delete;
  BasicName& operator=(const BasicName&) = delete;

  // Throws PyErrOccurred when it cannot be made.
  Borrowed get() const {
    if (object_ == nullptr) object_ = Require(Make(ascii_)).release();
    return Borrowed(object_);
  }
  const char* c_str() const noexcept { return ascii_; }

 private:
  const char* ascii_;
  mutable PyObject* object_ = nullptr;  // owned for the interpreter's life
};

// An attribute, item or global name, declared once as a constant
//     const py::Name kMList{"mList"};
// and interned on first use.
// TextName is the same name as the JSON reader gives member names: unicode
// on Python 2, where a dict keyed by unicode finds a unicode key far faster
// than a byte string that equals it; the interned str on Python 3.
#if PY_MAJOR_VERSION >= 3
using Name = BasicName<PyUnicode_InternFromString>;
using TextName = BasicName<PyUnicode_InternFromString>;
#else
using Name = BasicName<PyString_InternFromString>;
using TextName = BasicName<PyUnicode_FromString>;
#endif

// A hint while entry i of a parsed JSON array is worked on: the memory of
// the entries a few places on is asked for ahead, since a big reply's
// entries are far apart and each is reached through a chain of pointers.
// Reads nothing out of bounds and changes nothing. Python 3's module is
// built on the stable ABI, where a dict's layout is not to be read: there
// it does nothing.
#if PY_MAJOR_VERSION >= 3
inline void PrefetchAhead(Handle, Py_ssize_t) {}
#else
inline void PrefetchAhead(Handle list, Py_ssize_t i) {
  PyObject* array = list.get();
  if (!PyList_CheckExact(array)) return;
  const Py_ssize_t size = PyList_GET_SIZE(array);
  if (i + 8 < size) __builtin_prefetch(PyList_GET_ITEM(array, i + 8));
  if (i + 4 < size) {
    PyObject* entry = PyList_GET_ITEM(array, i + 4);
    if (PyDict_CheckExact(entry)) __builtin_prefetch(reinterpret_cast<PyDictObject*>(entry)->ma_table);
  }
}
#endif

// The bytes of a text object: a byte string as it is, a unicode object
// (Python 2) or str (Python 3) as UTF-8. The view lives as long as the
// holder.
struct TextBytes {
  Ref holder;
  std::string_view view;
};
bool IsText(Handle o);
// what names the value in the TypeError raised for a value that is no text.
TextBytes BytesOfText(Handle o, const char* what);

// The UTF-8 bytes of a text as BytesOfText gives them, except that on
// Python 3 a lone surrogate (which a JSON reply's \\ud800 makes) comes as
// its three bytes instead of failing: for text that is cleaned up after.
TextBytes Utf8OfText(Handle o);

Ref Integer(long value);
// Whether o is an integer (int or long on Python 2; bool included), and
// its value as a double, infinite when it does not fit.
bool IsInteger(Handle o);
double IntegerAsDouble(Handle o);

// A list line, str(colour + title). When both are the interpreter's exact
// text types the line is written directly; anything else is joined as
// `colour + title` joins it (a subclass's __add__ or __radd__ runs) and then
// made text with str(). On Python 2 a unicode text, a title or the joined
// line, goes in as UTF-8 (the encoding the box draws), and a byte string as
// it is.
Ref ListLine(Handle colour, Handle title);

// The running interpreter's major and minor version, as it reports them
// (the one Python 3 module runs on every Python 3 from 3.9 on); false when
// they cannot be read.
bool InterpreterVersion(int* major, int* minor);

// Wraps a builtin function so that it binds to an instance like a method
// defined in a class body: reached through an instance it is a real bound
// method; through the class, the function itself on Python 3 and an
// unbound method of that class on Python 2. The holder needs no class, so
// it goes into the class body before the class is made.
Ref AsMethod(Handle function);

// Raises TypeError naming method unless instance is an instance of cls (a
// subclass's included), by its real type; cls may be empty while the class
// does not exist yet, when no instance is one.
void RequireInstance(Handle instance, Borrowed cls, const char* class_name, const char* method);

// dict[key] for a dict, owned, or an empty Ref when the key is not there.
// A key's own __eq__ or __hash__ error goes to the caller on Python 3;
// Python 2 has no lookup that reports it, and takes it for a missing key.
inline Ref DictLookup(Handle dict, Handle key) {
#if PY_MAJOR_VERSION >= 3
  PyObject* found = PyDict_GetItemWithError(dict.get(), key.get());
  if (found == nullptr && PyErr_Occurred() != nullptr) throw PyErrOccurred();
#else
  PyObject* found = PyDict_GetItem(dict.get(), key.get());
#endif
  return Ref::borrow(found);
}

// entry[key] for an exact dict, as the subscript finds it: borrowed from the
// dict, nullptr when the key is not there (no error set). Unlike DictLookup,
// what a key's __hash__ or __eq__ raises (an interrupt, say) goes to the
// caller on Python 2 too, as it goes from entry[key] there.
inline PyObject* FindItem(Borrowed dict, Borrowed key) {
#if PY_MAJOR_VERSION >= 3
  PyObject* found = PyDict_GetItemWithError(dict.get(), key.get());
  if (found == nullptr && PyErr_Occurred() != nullptr) throw PyErrOccurred();
  return found;
#else
  // The subscript's own steps: the key's hash, then the dict's look-up,
  // which reports a comparison's error where PyDict_GetItem drops it.
  PyObject* k = key.get();
  long hash = PyString_CheckExact(k) ? reinterpret_cast<PyStringObject*>(k)->ob_shash : -1;
  if (hash == -1 && (hash = PyObject_Hash(k)) == -1) throw PyErrOccurred();
  PyDictObject* d = reinterpret_cast<PyDictObject*>(dict.get());
  PyDictEntry* slot = d->ma_lookup(d, k, hash);
  if (slot == nullptr) throw PyErrOccurred();
  return slot->me_value;
#endif
}

// A class without bases, as a plain class statement makes it.
Ref PlainClass(const char* name, Handle dict);

// The table of a namespace's __builtins__, which is a module or a dict:
// borrowed, it lives as long as `builtins`; empty when there is none.
Borrowed BuiltinsTable(Handle builtins);

// The interpreter's import, as an import statement in the module `globals`
// performs it: inside a package a name is looked for beside the module
// first, then at top level. Without a fromlist it is a plain import.
Ref ImportClassic(const char* name, Borrowed globals);
Ref ImportClassic(const char* name, Borrowed globals, Handle fromlist);

// The name of o's type as the interpreter's own messages give it.
Ref TypeName(Handle o);

// Adds a traceback entry "File <file>, line <line>, in <function>" to the
// error that is set.
void AddTraceback(const char* function, const char* file, int line);

}  // namespace jos::py
