// OK hands the highlighted line to the plugin's search screen, in two steps
// so that the searching message is up before the screen changes; INFO shows
// the version and the credits.
#include "jos/host/host.hpp"
#include "jos/py/call.hpp"
#include "jos/screen/screen.hpp"
#include "jos/state/module.hpp"

namespace jos::screen {

using py::Ref;

namespace {

constexpr const char* kFile = "jos/screen/handover.cpp";

// The attribution the service asks every application to show.
constexpr const char* kCredits = "This product uses the TMDB API but is not endorsed or certified by TMDB.";

}  // namespace

PyObject* KeyOk(PyObject*, PyObject* instance) {
  static const py::Operation op{"jos.VidrelJos.key_ok", kFile, __LINE__};
  return ContainedMethod(op, instance, [](py::Borrowed self) {
    if (py::Length(py::GetAttr(self, names::kMList)) <= 0) return;
    py::SetAttr(self, names::kCur, py::CallMethod(py::GetItem(self, names::kMList), names::kGetCurrent));
    Ref start = py::GetAttr(py::GetAttr(self, names::kCacheDialog), names::kStart);
    Ref searching = host::Translate("Searching for IMDb title");
    Ref line = py::Add(py::GetAttr(self, names::kCur), py::Text(" ... "));
    py::Call(start, {py::Integer(1000), searching, line, py::Text(host::kInformation)});
    host::StartOnce(py::GetAttr(self, names::kTimer2), 20);
  });
}

PyObject* KeyOk1(PyObject*, PyObject* instance) {
  static const py::Operation op{"jos.VidrelJos.key_ok1", kFile, __LINE__};
  return ContainedMethod(op, instance, [](py::Borrowed self) {
    // Imported on every hand-over, never at load: the plugin may lack it.
    const Ref globals = state::OperationGlobals();
    Ref search_screen = host::ImportFrom(py::Borrowed(globals.get()), "plugin", "VidrelAutoStart");
    Ref open = py::GetAttr(py::GetAttr(self, names::kSession), names::kOpen);
    py::Call(open, {search_screen, py::GetAttr(self, names::kCur)});
  });
}

PyObject* Credit(PyObject*, PyObject* instance) {
  static const py::Operation op{"jos.VidrelJos.credit", kFile, __LINE__};
  return ContainedMethod(op, instance, [](py::Borrowed self) {
    Ref start = py::GetAttr(py::GetAttr(self, names::kCacheDialog), names::kStart);
    Ref title = py::Add(py::Text("Vidrel v."), host::Global(host::names::kVersion));
    py::Call(start, {py::Integer(3000), title, py::Text(kCredits), py::Text(host::kInformation)});
  });
}

}  // namespace jos::screen
