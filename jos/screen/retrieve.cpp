// The retrieval: one request for the similar titles, the reply's "results"
// as list lines, the screen title and the count label. A failed request (the
// network, a time-out, an HTTP error status, a reply that is not JSON)
// changes nothing on the screen and tells the viewer why; a reply without
// usable "results" closes it.
#include <string>

#include "jos/core/rules.hpp"
#include "jos/host/host.hpp"
#include "jos/py/call.hpp"
#include "jos/screen/screen.hpp"
#include "jos/state/module.hpp"

namespace jos::screen {

using py::Ref;

namespace {

constexpr const char* kFile = "jos/screen/retrieve.cpp";

using Failure = host::FetchFailure;

// The entry's title member: entry[member]; key is the same name as the
// JSON reader spells it.
Ref Member(const Ref& entry, const py::Name& member, const py::TextName& key) {
  if (PyDict_CheckExact(entry.get())) {
    Ref found = py::DictLookup(entry, key.get());
    if (found) return found;
    throw py::KeyError(member.get());
  }
  return py::Require(PyObject_GetItem(entry.get(), member.get().get()));
}

// Appends one line per entry of data["results"] to the screen's mList. The
// lines appended before a failure stay. As the plain loop
//     for count in data["results"]:
//         return_string = bcolors.WHITE + count[varijabla]
//         self.mList.append(str(return_string))
// does, bcolors.WHITE and mList are looked up anew for every entry, in that
// order: a title or a host call may replace either on the way.
void ListResults(py::Borrowed self, const Ref& data, bool movie) {
  Ref results = py::Require(PyObject_GetItem(data.get(), names::kResults.get().get()));
  if (!py::Truth(results)) return;
  const py::Name& member = movie ? names::kTitle : names::kName;
  const py::TextName& key = movie ? names::kTitleKey : names::kNameKey;
  Ref iter = py::Require(PyObject_GetIter(results.get()));
  Py_ssize_t taken = 0;
  while (Ref entry = Ref::steal(PyIter_Next(iter.get()))) {
    py::PrefetchAhead(results, taken++);
    Ref white = py::GetAttr(host::Global(host::names::kBcolors), names::kWhite);
    Ref title = Member(entry, member, key);
    Ref line = py::ListLine(white, title);
    Ref lines = py::GetAttr(self, names::kMList);
    if (PyList_CheckExact(lines.get())) {
      py::Check(PyList_Append(lines.get(), line.get()));
    } else {
      py::CallMethod(lines, names::kAppend, {line});
    }
  }
  if (PyErr_Occurred()) throw py::PyErrOccurred();
}

// self["mList"].setList(self.mList)
void ShowList(py::Borrowed self) {
  Ref set_list = py::GetAttr(py::GetItem(self, names::kMList), names::kSetList);
  py::Call(set_list, {py::GetAttr(self, names::kMList)});
}

// The sentence that tells the viewer what went wrong, for each kind of
// failure the network or the service gives; none for any other.
const char* Sentence(Failure kind) {
  switch (kind) {
    case Failure::kUnreachable: return "TMDB could not be reached. Check the box's network connection.";
    case Failure::kTimeout: return "TMDB did not answer in time.";
    case Failure::kUnverified: return "The connection to TMDB could not be verified. Check the box's date and time.";
    case Failure::kRefusedKey: return "TMDB did not accept the API key.";
    case Failure::kUnknownTitle: return "TMDB does not know this title.";
    case Failure::kBusy: return "TMDB is busy. Try again in a moment.";
    case Failure::kHttpStatus: return "TMDB is not available at the moment.";
    case Failure::kNotJson: return "TMDB sent a reply that could not be read.";
    case Failure::kOther: break;
  }
  return nullptr;
}

// Tells the user that the titles could not be loaded, why in words they can
// act on, and the error line, through the screen's message dialog; if that
// fails too, the diagnostic line is all.
void ShowFailure(py::Borrowed self, Failure kind, const std::string& why) {
  py::Ordinary::Try([&] {
    Ref start = py::GetAttr(py::GetAttr(self, names::kCacheDialog), names::kStart);
    Ref title = host::Translate("Similar");
    Ref message = host::Translate("Similar titles could not be loaded.");
    if (const char* sentence = Sentence(kind)) {
      message = py::Add(message, py::Text("\n"));
      message = py::Add(message, host::Translate(sentence));
    }
    message = py::Add(message, py::Text("\n" + why));
    py::Call(start, {py::Integer(3000), title, message, py::Text(host::kInformation)});
  });
}

// Steps 1 to 4: the request, the reply read and parsed, kept as `data`.
// kind says what failed when it throws.
Ref Retrieve(py::Borrowed self, Failure& kind) {
  kind = Failure::kOther;
  Ref base = host::Global(host::names::kUrlBase);
  Ref what = py::GetAttr(self, names::kWhat);
  Ref id = py::GetAttr(self, names::kTmbdID);
  Ref key = host::Global(host::names::kApiKey);
  const auto key_bytes = py::BytesOfText(key, "apiTMDB");  // its view lives as long as it does
  const std::string_view key_text = key_bytes.view;
  state::SetRequestKey(std::string(key_text));
  Ref request;
  if (IsReadAccessToken(key_text)) {
    // A read-access token goes in a header, not in the address.
    const std::string url = SimilarPath(py::BytesOfText(base, "TMDB_URL_BASE").view,
                                        py::BytesOfText(what, "WHAT").view, py::BytesOfText(id, "tmbdID").view);
    Ref headers = py::Require(PyDict_New());
    py::SetDictItem(headers, names::kAuthorization, py::Text("Bearer " + std::string(key_text)));
    // Request(url, headers=headers): its second parameter is the body.
    Ref args = py::Require(PyTuple_Pack(1, py::Text(url).get()));
    Ref kwargs = py::Require(PyDict_New());
    py::SetDictItem(kwargs, names::kHeaders, headers);
    request = py::Require(PyObject_Call(host::Global(host::names::kRequest).get(), args.get(), kwargs.get()));
  } else {
    request = py::Text(SimilarAddress(py::BytesOfText(base, "TMDB_URL_BASE").view,
                                      py::BytesOfText(what, "WHAT").view, py::BytesOfText(id, "tmbdID").view,
                                      key_text));
  }

  Ref body = host::FetchWithin(request, kind);
  Ref loads = py::GetAttr(host::Global(host::names::kJson), names::kLoads);
  kind = Failure::kNotJson;
  Ref data = py::Call(loads, {body});
  kind = Failure::kOther;
  py::SetAttr(self, names::kData, data);
  return data;
}

}  // namespace

PyObject* ParsirajPodatke(PyObject*, PyObject* instance) {
  static const py::Operation op{"jos.VidrelJos.ParsirajPodatke", kFile, __LINE__};
  return ContainedMethod(op, instance, [](py::Borrowed self) {
    // The key the address is built with is masked in what this call prints,
    // whatever apiTMDB holds by then.
    const state::RequestKeyScope request_key;
    Ref data;
    bool movie = false;
    Failure kind = Failure::kOther;
    if (!py::RunPy([&] {
          data = Retrieve(self, kind);
          // varijabla: "title" only for exactly "movie", WHAT as it is now.
          movie = py::Equal(py::GetAttr(self, names::kWhat), py::Text("movie"));
        })) {
      if (!py::Ordinary::Pending()) throw py::PyErrOccurred();
      // Nothing to list: the screen stays as it was, and says why.
      const std::string why = ReportContained(op);
      ShowFailure(self, kind, why);
      return;
    }

    if (!py::Ordinary::Try([&] { ListResults(self, data, movie); })) {
      // A reply without usable results: the screen closes, and still shows
      // what was listed before the failure.
      py::CallMethod(self, names::kClose);
    }

    ShowList(self);
    // Each name is looked up when its step runs, left to right, as
    //     self.setTitle(bcolors.BLUE + _("Similar") + " - " + self.mTitle)
    // does.
    Ref set_title = py::GetAttr(self, names::kSetTitle);
    Ref title = py::GetAttr(host::Global(host::names::kBcolors), names::kBlue);
    title = py::Add(title, host::Translate("Similar"));
    title = py::Add(title, py::Text(" - "));
    title = py::Add(title, py::GetAttr(self, names::kMTitle));
    py::Call(set_title, {title});

    // zbroj = len(self.mList)
    // self["subTitle"].setText(bcolors.BLUE + _("Count") + ": " + bcolors.WHITE + str(zbroj))
    const Py_ssize_t zbroj = py::Length(py::GetAttr(self, names::kMList));
    Ref set_text = py::GetAttr(py::GetItem(self, names::kSubTitle), names::kSetText);
    Ref count = py::GetAttr(host::Global(host::names::kBcolors), names::kBlue);
    count = py::Add(count, host::Translate("Count"));
    count = py::Add(count, py::Text(": "));
    count = py::Add(count, py::GetAttr(host::Global(host::names::kBcolors), names::kWhite));
    count = py::Add(count, py::Text(std::to_string(zbroj)));
    py::Call(set_text, {count});
  });
}

PyObject* ClearList(PyObject*, PyObject* instance) {
  static const py::Operation op{"jos.VidrelJos.clearList", kFile, __LINE__};
  return PlainMethod(op, instance, [](py::Borrowed self) {
    py::SetAttr(self, names::kMList, py::Require(PyList_New(0)));
    ShowList(self);
  });
}

}  // namespace jos::screen
