// Builtin functions that bind like the methods of a class body, and plain
// classes.
#include <utility>

#include "jos/py/compat.hpp"
#include "jos/py/error.hpp"

namespace jos::py {

#if PY_MAJOR_VERSION >= 3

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

#else  // Python 2.7

// An unbound method of the class from the start: its im_class is never
// NULL where Python code can reach it.
Ref AsMethod(Handle function, Handle cls) { return Require(PyMethod_New(function.get(), nullptr, cls.get())); }

Ref PlainClass(const char* name, Handle dict) {
  Ref bases = Require(PyTuple_New(0));
  Ref py_name = Text(name);
  return Require(PyClass_New(bases.get(), dict.get(), py_name.get()));
}

#endif

}  // namespace jos::py
