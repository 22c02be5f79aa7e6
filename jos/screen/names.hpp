// The names of the screen's own attributes and widgets, and of the host
// objects' methods that the operations call.
#pragma once

#include "jos/py/compat.hpp"

namespace jos::screen::names {

// Attributes of the screen.
inline const py::Name kAuthorization{"Authorization"};  // the request header of a token
inline const py::Name kCacheDialog{"cacheDialog"};
inline const py::Name kHeaders{"headers"};
inline const py::Name kClose{"close"};
inline const py::Name kCur{"cur"};
inline const py::Name kData{"data"};
inline const py::Name kMList{"mList"};
inline const py::Name kMTitle{"mTitle"};
inline const py::Name kOnLayoutFinish{"onLayoutFinish"};
inline const py::Name kSession{"session"};
inline const py::Name kSetTitle{"setTitle"};
inline const py::Name kSkinName{"skinName"};
inline const py::Name kTimer{"timer"};
inline const py::Name kTimer2{"timer2"};
inline const py::Name kTmbdID{"tmbdID"};
inline const py::Name kWhat{"WHAT"};
// Its widgets.
inline const py::Name kActions{"actions"};
inline const py::Name kDescription{"description"};
inline const py::Name kMBackdrop{"mBackdrop"};
inline const py::Name kMCover{"mCover"};
inline const py::Name kSubTitle{"subTitle"};
// Its methods, as the host is handed them.
inline const py::Name kCredit{"credit"};
inline const py::Name kKeyOk{"key_ok"};
inline const py::Name kKeyOk1{"key_ok1"};
inline const py::Name kLayoutFinished{"layoutFinished"};
inline const py::Name kParsirajPodatke{"ParsirajPodatke"};
inline const py::Name kSetBackdrop{"setBackdrop"};
inline const py::Name kSetCover{"setCover"};
// The colours' members, and the host's and library's methods.
inline const py::Name kAppend{"append"};
inline const py::Name kBlue{"BLUE"};
inline const py::Name kGetCurrent{"getCurrent"};
inline const py::Name kInit{"__init__"};
inline const py::Name kInstantiateDialog{"instantiateDialog"};
inline const py::Name kJoin{"join"};
inline const py::Name kLoads{"loads"};
inline const py::Name kOpen{"open"};
inline const py::Name kPath{"path"};
inline const py::Name kRead{"read"};
inline const py::Name kResults{"results"};
inline const py::Name kSetList{"setList"};
inline const py::Name kSetText{"setText"};
inline const py::Name kStart{"start"};
inline const py::Name kTimeout{"timeout"};
inline const py::Name kWhite{"WHITE"};
// The title members of a reply's entry, as written and as the JSON reader
// spells its keys.
inline const py::Name kTitle{"title"};
inline const py::Name kName{"name"};
inline const py::TextName kTitleKey{"title"};
inline const py::TextName kNameKey{"name"};

}  // namespace jos::screen::names
