// Construction and start-up: the screen keeps its reference title, registers
// its widgets, actions, dialog and timers, and once laid out shows the
// waiting message and arms the retrieval.
#include <array>
#include <string>

#include "jos/core/rules.hpp"
#include "jos/host/host.hpp"
#include "jos/py/call.hpp"
#include "jos/screen/screen.hpp"
#include "jos/state/module.hpp"

namespace jos::screen {

using py::Ref;

namespace {

constexpr const char* kFile = "jos/screen/construct.cpp";

// __init__(self, session, tmbdID, mTitle="", movieOrSeries="movie")
constexpr std::array<const char*, 5> kParams = {"self", "session", "tmbdID", "mTitle",
                                                "movieOrSeries"};
constexpr size_t kRequired = 3;

// Owned from the moment they are taken, as a def owns its arguments in its
// frame: a keyword dict may be the caller's own, and the Python code that the
// constructor runs (the base constructor, str() of an argument) may empty it.
using Bound = std::array<Ref, kParams.size()>;

// Binds the arguments as the interpreter binds them to a def with this
// signature, with its own TypeError wording, before anything else runs.
Bound BindInitArguments(PyObject* args, PyObject* kwargs) {
  // Made once at load and shared by every call, as a def's defaults are;
  // never released.
  static PyObject* const defaults[] = {py::Text("").release(), py::Text("movie").release()};
  Bound bound{};
  const Py_ssize_t positional = PyTuple_Size(args);
  const Py_ssize_t keywords = kwargs != nullptr ? PyDict_Size(kwargs) : 0;
  if (positional > static_cast<Py_ssize_t>(kParams.size())) {
    if (py::kPython3) {
      PyErr_Format(PyExc_TypeError,
                   "__init__() takes from %zu to %zu positional arguments but %zd were given",
                   kRequired, kParams.size(), positional);
    } else {
      PyErr_Format(PyExc_TypeError, "__init__() takes at most %zu arguments (%zd given)",
                   kParams.size(), positional + keywords);
    }
    throw py::PyErrOccurred();
  }
  for (Py_ssize_t i = 0; i < positional; ++i) {
    bound[static_cast<size_t>(i)] = Ref::borrow(PyTuple_GetItem(args, i));
  }

  // Nothing in this loop runs Python code, so the dict cannot change under
  // PyDict_Next; each value is owned before the loop moves on.
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (kwargs != nullptr && PyDict_Next(kwargs, &pos, &key, &value)) {
    if (!py::IsText(key)) {
      PyErr_SetString(PyExc_TypeError, py::kPython3 ? "keywords must be strings"
                                                    : "__init__() keywords must be strings");
      throw py::PyErrOccurred();
    }
    const std::string name(py::BytesOfText(key, "keyword").view);
    size_t at = 0;
    while (at < kParams.size() && name != kParams[at]) ++at;
    if (at == kParams.size()) {
      PyErr_Format(PyExc_TypeError, "__init__() got an unexpected keyword argument '%.400s'",
                   name.c_str());
      throw py::PyErrOccurred();
    }
    if (bound[at]) {
      PyErr_Format(PyExc_TypeError,
                   py::kPython3 ? "__init__() got multiple values for argument '%.400s'"
                                : "__init__() got multiple values for keyword argument '%.400s'",
                   name.c_str());
      throw py::PyErrOccurred();
    }
    bound[at] = Ref::borrow(value);
  }

  for (size_t i = 0; i < kRequired; ++i) {
    if (bound[i]) continue;
    if (py::kPython3) {
      PyErr_Format(PyExc_TypeError, "__init__() missing 1 required positional argument: '%s'",
                   kParams[i]);
    } else {
      size_t given = 0;
      for (const Ref& p : bound) given += static_cast<bool>(p);
      PyErr_Format(PyExc_TypeError, "__init__() takes at least %zu arguments (%zu given)",
                   kRequired, given);
    }
    throw py::PyErrOccurred();
  }
  for (size_t i = kRequired; i < kParams.size(); ++i) {
    if (!bound[i]) bound[i] = Ref::borrow(defaults[i - kRequired]);
  }
  return bound;
}

Ref TextList(std::initializer_list<const char*> items) {
  Ref list = py::Require(PyList_New(0));
  for (const char* item : items) py::Check(PyList_Append(list.get(), py::Text(item).get()));
  return list;
}

}  // namespace

PyObject* Init(PyObject*, PyObject* args, PyObject* kwargs) {
  static const py::Operation op{"jos.VidrelJos.__init__", kFile, __LINE__};
  return py::Boundary(op, [&] {
    const Bound a = BindInitArguments(args, kwargs);
    PyObject* self = a[0].get();

    Ref base_init = py::GetAttr(host::Global("Screen").get(), "__init__");
    py::Call(base_init.get(), {self, a[1].get()});
    py::SetAttr(self, "skinName", py::Text("VidrelJos").get());

    Ref id_text = py::Str(a[2].get());
    if (py::Length(id_text.get()) == 0) {
      // Nothing to look up: ask for the close, and still build the screen.
      py::CallMethod(self, "close");
    } else {
      py::SetAttr(self, "tmbdID", id_text.get());
      Ref kind = py::Str(a[4].get());
      const std::string_view what = MediaKind(py::BytesOfText(kind.get(), "movieOrSeries").view);
      py::SetAttr(self, "WHAT", py::Text(what).get());
    }
    py::SetAttr(self, "mTitle", py::Str(a[3].get()).get());

    Ref action_map = host::Global("ActionMap");
    Ref contexts = TextList({"DirectionActions", "OkCancelActions", "ColorActions", "MenuActions",
                             "WizardActions", "EPGSelectActions"});
    Ref actions = py::Require(PyDict_New());
    for (auto [action, method] : {std::pair{"cancel", "close"}, {"ok", "key_ok"}, {"info", "credit"}}) {
      py::Check(PyDict_SetItemString(actions.get(), action, py::GetAttr(self, method).get()));
    }
    Ref priority = py::Integer(-2);
    py::SetItem(self, "actions", py::Call(action_map.get(), {contexts.get(), actions.get(), priority.get()}).get());

    Ref empty = py::Text("");
    py::SetItem(self, "subTitle", py::Call(host::Global("Label").get(), {empty.get()}).get());
    py::SetItem(self, "description", py::Call(host::Global("Label").get(), {empty.get()}).get());
    py::SetItem(self, "mCover", py::Call(host::Global("Pixmap").get()).get());
    py::SetItem(self, "mBackdrop", py::Call(host::Global("Pixmap").get()).get());

    // The widget is built on the very list the screen keeps, not a copy.
    Ref lines = py::Require(PyList_New(0));
    py::SetAttr(self, "mList", lines.get());
    py::SetItem(self, "mList", py::Call(host::Global("MenuList").get(), {lines.get()}).get());

    Ref instantiate = py::GetAttr(py::GetAttr(self, "session").get(), "instantiateDialog");
    Ref dialog = py::Call(instantiate.get(), {host::Global("VidrelMessage").get()});
    py::SetAttr(self, "cacheDialog", dialog.get());

    for (auto [attribute, callback] : {std::pair{"timer", "ParsirajPodatke"}, {"timer2", "key_ok1"}}) {
      Ref timer = py::Call(host::Global("eTimer").get());
      py::SetAttr(self, attribute, timer.get());
      host::AppendCallback(timer.get(), py::GetAttr(self, callback).get());
    }

    Ref on_layout = py::GetAttr(self, "onLayoutFinish");
    py::CallMethod(on_layout.get(), "append", {py::GetAttr(self, "layoutFinished").get()});
    return py::None();
  });
}

PyObject* LayoutFinished(PyObject*, PyObject* args, PyObject* kwargs) {
  static const py::Operation op{"jos.VidrelJos.layoutFinished", kFile, __LINE__};
  return ContainedMethod(op, args, kwargs, [](PyObject* self) {
    py::CallMethod(self, "setCover");
    py::CallMethod(self, "setBackdrop");
    Ref start = py::GetAttr(py::GetAttr(self, "cacheDialog").get(), "start");
    Ref collecting = host::Translate("Collecting data");
    Ref wait = host::Translate("Please wait a moment...");
    py::Call(start.get(), {py::Integer(1000).get(), collecting.get(), wait.get(),
                           py::Text(host::kInformation).get()});
    host::StartOnce(py::GetAttr(self, "timer").get(), 50);
  });
}

}  // namespace jos::screen
