// The retrieval: one request for the similar titles, the reply's "results"
// as list lines, the screen title and the count label.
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

// The reply to one GET of url, waiting at most `TMDB_TIMEOUT` seconds to
// connect and for each read. A reply with an HTTP error status is still a
// reply: its body is what the service has to say.
Ref Fetch(const std::string& url) {
  Ref urlopen = host::Global(host::names::kUrlopen);
  Ref args = py::Require(PyTuple_Pack(1, py::Text(url).get()));
  Ref kwargs = py::Require(PyDict_New());
  py::SetDictItem(kwargs, names::kTimeout, host::Global(host::names::kTimeout));
  PyObject* response = PyObject_Call(urlopen.get(), args.get(), kwargs.get());
  if (response != nullptr) return Ref::steal(response);

  py::PendingError error = py::PendingError::Take();
  // The class was resolved at load: nothing may run while this error waits.
  if (!error.Matches(state::HttpError().get())) std::move(error).Raise();
  return error.value();  // an HTTPError is also the reply, body and all
}

// The entry's title member: entry[member]; key is the same name as the
// JSON reader spells it.
Ref Member(const Ref& entry, const py::Name& member, const py::TextName& key) {
  if (PyDict_CheckExact(entry.get())) {
    Ref found = Ref::borrow(PyDict_GetItem(entry.get(), key.get().get()));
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

// Tells the user that the titles could not be loaded, and why, through the
// screen's message dialog; if that fails too, the diagnostic line is all.
void ShowFailure(py::Borrowed self, const std::string& why) noexcept {
  const bool shown = py::RunPy([&] {
    Ref start = py::GetAttr(py::GetAttr(self, names::kCacheDialog), names::kStart);
    Ref title = host::Translate("Similar");
    Ref message = host::Translate("Similar titles could not be loaded.");
    message = py::Add(message, py::Text("\n" + why));
    py::Call(start, {py::Integer(3000), title, message, py::Text(host::kInformation)});
  });
  if (!shown) PyErr_Clear();
}

// Steps 1 to 4: the request, the reply read and parsed, kept as `data`.
Ref Retrieve(py::Borrowed self) {
  Ref base = host::Global(host::names::kUrlBase);
  Ref what = py::GetAttr(self, names::kWhat);
  Ref id = py::GetAttr(self, names::kTmbdID);
  Ref key = host::Global(host::names::kApiKey);
  const std::string url = SimilarAddress(py::BytesOfText(base, "TMDB_URL_BASE").view,
                                         py::BytesOfText(what, "WHAT").view,
                                         py::BytesOfText(id, "tmbdID").view,
                                         py::BytesOfText(key, "apiTMDB").view);

  Ref response = Fetch(url);
  Ref body = py::CallMethod(response, names::kRead);
  Ref loads = py::GetAttr(host::Global(host::names::kJson), names::kLoads);
  Ref data = py::Call(loads, {body});
  py::SetAttr(self, names::kData, data);
  return data;
}

}  // namespace

PyObject* ParsirajPodatke(PyObject*, PyObject* instance) {
  static const py::Operation op{"jos.VidrelJos.ParsirajPodatke", kFile, __LINE__};
  return ContainedMethod(op, instance, [](py::Borrowed self) {
    Ref data;
    bool movie = false;
    if (!py::RunPy([&] {
          data = Retrieve(self);
          // varijabla: "title" only for exactly "movie", WHAT as it is now.
          movie = py::Equal(py::GetAttr(self, names::kWhat), py::Text("movie"));
        })) {
      if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::PyErrOccurred();
      // Nothing to list: the screen stays as it was, and says why.
      ShowFailure(self, ReportContained(op));
      return;
    }

    if (!py::RunPy([&] { ListResults(self, data, movie); })) {
      if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::PyErrOccurred();
      // A reply without usable results: the screen closes, and still shows
      // what was listed before the failure.
      PyErr_Clear();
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
