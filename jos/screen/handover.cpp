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

PyObject* KeyOk(PyObject*, PyObject* args, PyObject* kwargs) {
  static const py::Operation op{"jos.VidrelJos.key_ok", kFile, __LINE__};
  return ContainedMethod(op, args, kwargs, [](PyObject* self) {
    if (py::Length(py::GetAttr(self, "mList").get()) <= 0) return;
    py::SetAttr(self, "cur", py::CallMethod(py::GetItem(self, "mList").get(), "getCurrent").get());
    Ref start = py::GetAttr(py::GetAttr(self, "cacheDialog").get(), "start");
    Ref searching = host::Translate("Searching for IMDb title");
    Ref line = py::Add(py::GetAttr(self, "cur"), py::Text(" ... "));
    py::Call(start.get(), {py::Integer(1000).get(), searching.get(), line.get(),
                           py::Text(host::kInformation).get()});
    host::StartOnce(py::GetAttr(self, "timer2").get(), 20);
  });
}

PyObject* KeyOk1(PyObject*, PyObject* args, PyObject* kwargs) {
  static const py::Operation op{"jos.VidrelJos.key_ok1", kFile, __LINE__};
  return ContainedMethod(op, args, kwargs, [](PyObject* self) {
    // Imported on every hand-over, never at load: the plugin may lack it.
    Ref search_screen = host::ImportFrom(state::Globals(), "plugin", "VidrelAutoStart");
    Ref open = py::GetAttr(py::GetAttr(self, "session").get(), "open");
    py::Call(open.get(), {search_screen.get(), py::GetAttr(self, "cur").get()});
  });
}

PyObject* Credit(PyObject*, PyObject* args, PyObject* kwargs) {
  static const py::Operation op{"jos.VidrelJos.credit", kFile, __LINE__};
  return ContainedMethod(op, args, kwargs, [](PyObject* self) {
    Ref start = py::GetAttr(py::GetAttr(self, "cacheDialog").get(), "start");
    Ref title = py::Add(py::Text("Vidrel v."), host::Global("version"));
    py::Call(start.get(), {py::Integer(3000).get(), title.get(), py::Text(kCredits).get(),
                           py::Text(host::kInformation).get()});
  });
}

}  // namespace jos::screen
