// Builtin functions that bind like the methods of a class body, and plain
// classes.
#include <string>
#include <utility>

#include "jos/py/compat.hpp"
#include "jos/py/error.hpp"

namespace jos::py {

namespace {

// An instance of cls or of a subclass, by the instance's real type: no
// __instancecheck__ or __class__ of anyone's runs. False while cls is not
// yet a type (the class is being made).
bool IsInstance(Handle instance, Borrowed cls) {
  return cls && PyType_Check(cls.get()) &&
         PyObject_TypeCheck(instance.get(), reinterpret_cast<PyTypeObject*>(cls.get()));
}

}  // namespace

void RequireInstance(Handle instance, Borrowed cls, const char* class_name, const char* method) {
  if (IsInstance(instance, cls)) return;
  const std::string type(BytesOfText(TypeName(instance), "type name").view);
  throw TypeError("%s() must be called with %s instance as first argument (got %.200s instance instead)", method,
                  class_name, type.c_str());
}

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

// On 3.9 the type takes any attribute Python sets on it (see
// WrapperSpec): a __new__ put there makes a holder that holds no function,
// and it says so.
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

// 3.10's flag (the headers of 3.9, which the module is built against, lack
// it; earlier interpreters leave the bit unused).
#ifndef Py_TPFLAGS_IMMUTABLETYPE
#define Py_TPFLAGS_IMMUTABLETYPE (1UL << 8)
#endif

// The holder's type refuses to have its attributes set or deleted, as a
// builtin type does, where the running interpreter can make a type from a
// PyType_Spec so (3.10 on): a `del type(holder).__get__` would leave every method
// of the class a plain callable that never gets its instance. 3.9 has no
// such type, and the one refusal for a type's attributes there, a
// metatype's __setattr__, is out of the stable ABI's reach: the type is
// made as it was (docs/contract.md says what that leaves).
PyType_Spec* WrapperSpec() {
  int major = 0, minor = 0;
  if (InterpreterVersion(&major, &minor) && (major > 3 || minor >= 10)) {
    g_wrapper_spec.flags |= static_cast<unsigned int>(Py_TPFLAGS_IMMUTABLETYPE);
  }
  return &g_wrapper_spec;
}

}  // namespace

Ref AsMethod(Handle function) {
  if (g_method_type == nullptr) {
    Ref types = Require(PyImport_ImportModule("types"));
    g_method_type = Require(PyObject_GetAttrString(types.get(), "MethodType")).release();
  }
  if (g_wrapper_type == nullptr) g_wrapper_type = Require(PyType_FromSpec(WrapperSpec())).release();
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

namespace {

// The same holder on Python 2: through an instance a bound method, through
// the class an unbound method of the class it is read from, as a function
// in a class body gives them. An unbound method needs its class, which does
// not exist while the class body is being made; the holder does not.
struct MethodWrapper {
  PyObject_HEAD
  PyObject* function;  // owned
};

PyObject* WrapperGet(PyObject* self, PyObject* instance, PyObject* owner) {
  if (instance == Py_None) instance = nullptr;
  if (owner == nullptr && instance != nullptr) owner = reinterpret_cast<PyObject*>(Py_TYPE(instance));
  return PyMethod_New(reinterpret_cast<MethodWrapper*>(self)->function, instance, owner);
}

PyObject* WrapperCall(PyObject* self, PyObject* args, PyObject* kwargs) {
  return PyObject_Call(reinterpret_cast<MethodWrapper*>(self)->function, args, kwargs);
}

void WrapperDealloc(PyObject* self) {
  Ref function = Ref::steal(std::exchange(reinterpret_cast<MethodWrapper*>(self)->function, nullptr));
  Py_TYPE(self)->tp_free(self);
}

// A static type: it has no __new__, so Python code can make none, and its
// attributes cannot be set. Readied on first use, lives as long as the process.
PyTypeObject* WrapperType() {
  static PyTypeObject* ready = nullptr;
  if (ready != nullptr) return ready;
  static PyTypeObject type{};
  reinterpret_cast<PyObject*>(&type)->ob_refcnt = 1;
  type.tp_name = "jos.method";
  type.tp_basicsize = sizeof(MethodWrapper);
  type.tp_dealloc = &WrapperDealloc;
  type.tp_call = &WrapperCall;
  type.tp_descr_get = &WrapperGet;
  type.tp_flags = Py_TPFLAGS_DEFAULT;
  if (PyType_Ready(&type) < 0) throw PyErrOccurred();
  return ready = &type;
}

}  // namespace

Ref AsMethod(Handle function) {
  PyTypeObject* type = WrapperType();
  Ref wrapper = Require(type->tp_alloc(type, 0));
  reinterpret_cast<MethodWrapper*>(wrapper.get())->function = Ref::borrow(function.get()).release();
  return wrapper;
}

Ref PlainClass(const char* name, Handle dict) {
  Ref bases = Require(PyTuple_New(0));
  Ref py_name = Text(name);
  return Require(PyClass_New(bases.get(), dict.get(), py_name.get()));
}

#endif

}  // namespace jos::py
