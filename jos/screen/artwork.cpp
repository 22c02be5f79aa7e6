// The poster and backdrop panes, filled once from the plugin's temporary
// folder when the screen has been laid out.
#include <string>

#include "jos/core/settings.hpp"
#include "jos/host/host.hpp"
#include "jos/py/call.hpp"
#include "jos/screen/screen.hpp"
#include "jos/state/module.hpp"

namespace jos::screen {

using py::Ref;

namespace {
constexpr const char* kFile = "jos/screen/artwork.cpp";
}  // namespace

PyObject* SetCover(PyObject*, PyObject* instance) {
  static const py::Operation op{"jos.VidrelJos.setCover", kFile, __LINE__};
  return PlainMethod(op, instance, [](py::Borrowed self) {
    // The placeholder stands in for a missing poster; its own existence is
    // the host's business.
    std::string cover = state::Rooted(kPlaceholderPosterPath);
    const std::string poster = state::Rooted(kPosterPath);
    if (host::FileExists(poster)) cover = poster;
    Ref png = host::LoadPixmap(cover);
    host::SetPixmap(self, names::kMCover, png);
  });
}

PyObject* SetBackdrop(PyObject*, PyObject* instance) {
  static const py::Operation op{"jos.VidrelJos.setBackdrop", kFile, __LINE__};
  return PlainMethod(op, instance, [](py::Borrowed self) {
    const std::string backdrop = state::Rooted(kBackdropPath);
    if (!host::FileExists(backdrop)) return;  // no placeholder: the pane stays as it is
    Ref png = host::LoadPixmap(backdrop);
    host::SetPixmap(self, names::kMBackdrop, png);
  });
}

}  // namespace jos::screen
