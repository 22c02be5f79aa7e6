// The module-level names of jos that the operations look up when they run:
// the host's, the library's and the companions' bound at load, and the
// module's own settings.
#pragma once

#include "jos/py/compat.hpp"

namespace jos::host::names {

inline const py::Name kActionMap{"ActionMap"};
inline const py::Name kBcolors{"bcolors"};
inline const py::Name kETimer{"eTimer"};
inline const py::Name kFileExists{"fileExists"};
inline const py::Name kGetDesktop{"getDesktop"};
inline const py::Name kJson{"json"};
inline const py::Name kLabel{"Label"};
inline const py::Name kLoadPixmap{"LoadPixmap"};
inline const py::Name kMenuList{"MenuList"};
inline const py::Name kOpen{"open"};
inline const py::Name kOs{"os"};
inline const py::Name kPixmap{"Pixmap"};
inline const py::Name kRequest{"Request"};
inline const py::Name kResolveFilename{"resolveFilename"};
inline const py::Name kScopePlugins{"SCOPE_PLUGINS"};
inline const py::Name kScreen{"Screen"};
inline const py::Name kTranslate{"_"};
inline const py::Name kUrlopen{"urlopen2"};
inline const py::Name kVidrelMessage{"VidrelMessage"};
// The module's own settings.
inline const py::Name kApiKey{"apiTMDB"};
inline const py::Name kBackground{"TMDB_BACKGROUND"};
inline const py::Name kDetails{"TMDB_DETAILS"};
inline const py::Name kImageBase{"TMDB_IMAGE_BASE"};
inline const py::Name kPosterDir{"TMDB_POSTER_DIR"};
inline const py::Name kLanguage{"TMDB_LANGUAGE"};
inline const py::Name kTimeout{"TMDB_TIMEOUT"};
inline const py::Name kUrlBase{"TMDB_URL_BASE"};
inline const py::Name kVersion{"version"};

}  // namespace jos::host::names
