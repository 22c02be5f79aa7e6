// Text: made from UTF-8, read as bytes, type names, integers, the list
// line, and a text file opened as each interpreter's default mode reads it.
#include <cmath>
#include <cstring>

#include "jos/core/rules.hpp"
#include "jos/py/compat.hpp"
#include "jos/py/error.hpp"

namespace jos::py {

#if PY_MAJOR_VERSION >= 3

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

TextBytes Utf8OfText(Handle o) {
  if (!PyUnicode_Check(o.get())) return BytesOfText(o, "text");
  Ref utf8 = Require(PyUnicode_AsEncodedString(o.get(), "utf-8", "surrogatepass"));
  char* data = nullptr;
  Py_ssize_t size = 0;
  Check(PyBytes_AsStringAndSize(utf8.get(), &data, &size));
  return {std::move(utf8), std::string_view(data, static_cast<size_t>(size))};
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

bool IsInteger(Handle o) { return PyLong_Check(o.get()); }

Ref ListLine(Handle colour, Handle title) {
  if (PyUnicode_CheckExact(colour.get()) && PyUnicode_CheckExact(title.get())) {
    return Require(PyUnicode_Concat(colour.get(), title.get()));
  }
  Ref joined = Require(PyNumber_Add(colour.get(), title.get()));
  return Require(PyObject_Str(joined.get()));
}

#else  // Python 2.7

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

TextBytes Utf8OfText(Handle o) { return BytesOfText(o, "text"); }

Ref TypeName(Handle o) { return Text(Py_TYPE(o.get())->tp_name); }

Ref Integer(long value) { return Require(PyInt_FromLong(value)); }

bool IsInteger(Handle o) { return PyInt_Check(o.get()) || PyLong_Check(o.get()); }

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

// colour + title for two exact str, written straight into the line.
Ref JoinedBytes(PyObject* colour, PyObject* title) {
  const Py_ssize_t colour_size = PyString_GET_SIZE(colour);
  const Py_ssize_t title_size = PyString_GET_SIZE(title);
  if (title_size > PY_SSIZE_T_MAX - colour_size) return Require(PyNumber_Add(colour, title));  // it says why
  Ref line = Require(PyString_FromStringAndSize(nullptr, colour_size + title_size));
  char* out = PyString_AS_STRING(line.get());
  std::memcpy(out, PyString_AS_STRING(colour), static_cast<size_t>(colour_size));
  std::memcpy(out + colour_size, PyString_AS_STRING(title), static_cast<size_t>(title_size));
  return line;
}

}  // namespace

Ref ListLine(Handle colour_handle, Handle title_handle) {
  PyObject* colour = colour_handle.get();
  PyObject* title = title_handle.get();
  // Exact types alone are joined here: the interpreter's own join of them
  // runs nobody's code, and its result is known.
  if (PyString_CheckExact(colour)) {
    if (PyString_CheckExact(title)) return JoinedBytes(colour, title);
    if (PyUnicode_CheckExact(title)) {
      if (Ref line = AsciiLine(colour, title)) return line;
      Ref utf8 = Require(PyUnicode_AsUTF8String(title));
      return JoinedBytes(colour, utf8.get());
    }
  }
  // Anything else as `colour + title` joins it (a subclass's __add__ or
  // __radd__ included), then made text as str() makes it, a unicode line
  // (of a type that keeps unicode's own __str__) going in as UTF-8.
  Ref joined = Require(PyNumber_Add(colour, title));
  PyObject* j = joined.get();
  if (PyString_CheckExact(j)) return joined;
  if (PyUnicode_Check(j) && Py_TYPE(j)->tp_str == PyUnicode_Type.tp_str) return Require(PyUnicode_AsUTF8String(j));
  return Require(PyObject_Str(j));
}

#endif

// PyLong_AsDouble reads a long's digits (and, on Python 2, an int's value)
// without running any code of a subclass.
double IntegerAsDouble(Handle o) {
#if PY_MAJOR_VERSION < 3
  if (PyInt_Check(o.get())) return static_cast<double>(PyInt_AsLong(o.get()));
#endif
  const double value = PyLong_AsDouble(o.get());
  if (value == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw PyErrOccurred();
    PyErr_Clear();  // too large for a double: more than any bound
    return HUGE_VAL;
  }
  return value;
}

}  // namespace jos::py
