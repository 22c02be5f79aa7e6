// Traceback entries that name the module's operations.
#include <string>

#include "jos/py/compat.hpp"
#include "jos/py/error.hpp"

#if PY_MAJOR_VERSION < 3
#include <frameobject.h>
#endif

namespace jos::py {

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
  // The steps above run no Python code: only memory can fail them, and the
  // entry is then left out.
  PyErr_Clear();
  if (ready) {
    Ref context = Ref::steal(PyException_GetContext(error.value().get()));
    Ref result = Ref::steal(PyEval_EvalCode(named.get(), globals.get(), globals.get()));
    PendingError raised = PendingError::Take();
    // The error's traceback holds the frame and so these globals: without
    // the error in them there is no cycle to wait for the collector.
    if (PyDict_DelItemString(globals.get(), "error") != 0) PyErr_Clear();  // a key of its own: cannot fail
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
    PyErr_Clear();  // no Python code ran: only memory can have failed, and the entry is left out
  }
  if (frame) {
    auto* f = reinterpret_cast<PyFrameObject*>(frame.get());
    f->f_lineno = line;
    PyTraceBack_Here(f);
  }
}

#endif

}  // namespace jos::py
