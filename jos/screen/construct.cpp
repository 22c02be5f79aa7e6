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
enum Param { kSelf, kSessionArg, kIdArg, kTitleArg, kKindArg, kParamCount };

// Owned from the moment they are taken, as a def owns its arguments in its
// frame: a keyword dict may be the caller's own, and the Python code that the
// constructor runs (the base constructor, str() of an argument) may empty it.
using Bound = std::array<Ref, kParamCount>;

// Binds the arguments by position or by name; the interpreter's own
// argument parser raises its TypeError for anything else, before anything
// of the construction runs. The parser looks the names up in the keyword
// dict, and a key's own __eq__ runs there (a str subclass whose hash is a
// parameter's): it may empty the dict it came in. So the parse reads a copy
// of the caller's dict that no Python code can reach, which holds every
// value until each is owned here.
Bound BindInitArguments(PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {const_cast<char*>("self"), const_cast<char*>("session"),
                             const_cast<char*>("tmbdID"), const_cast<char*>("mTitle"),
                             const_cast<char*>("movieOrSeries"), nullptr};
  // Made once at load and shared by every call, as a def's defaults are;
  // never released.
  static PyObject* const defaults[] = {py::Text("").release(), py::Text("movie").release()};
  PyObject* given[kParamCount] = {nullptr, nullptr, nullptr, defaults[0], defaults[1]};
  const Ref keywords_copy = kwargs != nullptr ? py::Require(PyDict_Copy(kwargs)) : Ref();
  const Ref args_held = Ref::borrow(args);
  if (!PyArg_ParseTupleAndKeywords(args, keywords_copy.get(), "OOO|OO:__init__", keywords, &given[kSelf],
                                   &given[kSessionArg], &given[kIdArg], &given[kTitleArg], &given[kKindArg])) {
    throw py::PyErrOccurred();
  }
  // The copy and the argument tuple still hold every value: owned now.
  Bound bound;
  for (size_t i = 0; i < bound.size(); ++i) bound[i] = Ref::borrow(given[i]);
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
    const state::ModuleScope module;
    const Bound a = BindInitArguments(args, kwargs);
    const Ref& self = a[kSelf];
    py::RequireInstance(self, state::ScreenClass(), "VidrelJos", "__init__");

    Ref base_init = py::GetAttr(host::Global(host::names::kScreen), names::kInit);
    py::Call(base_init, {self, a[kSessionArg]});
    py::SetAttr(self, names::kSkinName, py::Text("VidrelJos"));

    Ref id_text = py::Str(a[kIdArg]);
    if (py::Length(id_text) == 0) {
      // Nothing to look up: ask for the close, and still build the screen.
      py::CallMethod(self, names::kClose);
    } else {
      py::SetAttr(self, names::kTmbdID, id_text);
      Ref kind = py::Str(a[kKindArg]);
      const std::string_view what = MediaKind(py::BytesOfText(kind, "movieOrSeries").view);
      py::SetAttr(self, names::kWhat, py::Text(what));
    }
    py::SetAttr(self, names::kMTitle, py::Str(a[kTitleArg]));

    Ref action_map = host::Global(host::names::kActionMap);
    Ref contexts = TextList({"DirectionActions", "OkCancelActions", "ColorActions", "MenuActions",
                             "WizardActions", "EPGSelectActions"});
    Ref actions = py::Require(PyDict_New());
    for (auto [action, method] : {std::pair{"cancel", &names::kClose}, {"ok", &names::kKeyOk},
                                  {"info", &names::kCredit}}) {
      py::Check(PyDict_SetItemString(actions.get(), action, py::GetAttr(self, *method).get()));
    }
    py::SetItem(self, names::kActions, py::Call(action_map, {contexts, actions, py::Integer(-2)}));

    Ref empty = py::Text("");
    py::SetItem(self, names::kSubTitle, py::Call(host::Global(host::names::kLabel), {empty}));
    py::SetItem(self, names::kDescription, py::Call(host::Global(host::names::kLabel), {empty}));
    py::SetItem(self, names::kMCover, py::Call(host::Global(host::names::kPixmap)));
    py::SetItem(self, names::kMBackdrop, py::Call(host::Global(host::names::kPixmap)));

    // The widget is built on the very list the screen keeps, not a copy.
    Ref lines = py::Require(PyList_New(0));
    py::SetAttr(self, names::kMList, lines);
    py::SetItem(self, names::kMList, py::Call(host::Global(host::names::kMenuList), {lines}));

    Ref instantiate = py::GetAttr(py::GetAttr(self, names::kSession), names::kInstantiateDialog);
    Ref dialog = py::Call(instantiate, {host::Global(host::names::kVidrelMessage)});
    py::SetAttr(self, names::kCacheDialog, dialog);

    for (auto [attribute, callback] : {std::pair{&names::kTimer, &names::kParsirajPodatke},
                                       {&names::kTimer2, &names::kKeyOk1}}) {
      Ref timer = py::Call(host::Global(host::names::kETimer));
      py::SetAttr(self, *attribute, timer);
      host::AppendCallback(timer, py::GetAttr(self, *callback));
    }

    Ref on_layout = py::GetAttr(self, names::kOnLayoutFinish);
    py::CallMethod(on_layout, names::kAppend, {py::GetAttr(self, names::kLayoutFinished)});
    return py::None();
  });
}

PyObject* LayoutFinished(PyObject*, PyObject* instance) {
  static const py::Operation op{"jos.VidrelJos.layoutFinished", kFile, __LINE__};
  return ContainedMethod(op, instance, [](py::Borrowed self) {
    py::CallMethod(self, names::kSetCover);
    py::CallMethod(self, names::kSetBackdrop);
    Ref start = py::GetAttr(py::GetAttr(self, names::kCacheDialog), names::kStart);
    Ref collecting = host::Translate("Collecting data");
    Ref wait = host::Translate("Please wait a moment...");
    py::Call(start, {py::Integer(1000), collecting, wait, py::Text(host::kInformation)});
    host::StartOnce(py::GetAttr(self, names::kTimer), 50);
  });
}

}  // namespace jos::screen
