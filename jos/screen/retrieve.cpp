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
  Ref urlopen = host::Global("urlopen2");
  Ref args = py::Require(PyTuple_Pack(1, py::Text(url).get()));
  Ref kwargs = py::Require(PyDict_New());
  py::Check(PyDict_SetItem(kwargs.get(), py::Name("timeout"), host::Global("TMDB_TIMEOUT").get()));
  PyObject* response = PyObject_Call(urlopen.get(), args.get(), kwargs.get());
  if (response != nullptr) return Ref::steal(response);

  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  Ref error_type = Ref::steal(type), error = Ref::steal(value), trace = Ref::steal(tb);
  // The class was resolved at load: nothing may run while this error waits.
  if (!PyErr_GivenExceptionMatches(error_type.get(), state::HttpError())) {
    PyErr_Restore(error_type.release(), error.release(), trace.release());
    throw py::PyErrOccurred();
  }
  return error;  // an HTTPError is also the reply, body and all
}

// The entry's title member: entry[member]; key is the same name as the
// JSON reader spells it.
Ref Member(PyObject* entry, PyObject* member, PyObject* key) {
  if (PyDict_CheckExact(entry)) {
    Ref found = Ref::borrow(PyDict_GetItem(entry, key));
    if (found) return found;
    PyErr_SetObject(PyExc_KeyError, member);
    throw py::PyErrOccurred();
  }
  return py::Require(PyObject_GetItem(entry, member));
}

// Appends one line per entry of data["results"] to the screen's mList. The
// lines appended before a failure stay. As the plain loop
//     for count in data["results"]:
//         return_string = bcolors.WHITE + count[varijabla]
//         self.mList.append(str(return_string))
// does, bcolors.WHITE and mList are looked up anew for every entry, in that
// order: a title or a host call may replace either on the way.
void ListResults(PyObject* self, PyObject* data, bool movie) {
  Ref results = py::Require(PyObject_GetItem(data, py::Name("results")));
  if (!py::Truth(results.get())) return;
  PyObject* member = movie ? py::Name("title") : py::Name("name");
  PyObject* key = movie ? py::TextName("title") : py::TextName("name");
  Ref iter = py::Require(PyObject_GetIter(results.get()));
  Py_ssize_t taken = 0;
  while (Ref entry = Ref::steal(PyIter_Next(iter.get()))) {
    py::PrefetchAhead(results.get(), taken++);
    Ref white = py::GetAttr(host::Global("bcolors").get(), "WHITE");
    Ref title = Member(entry.get(), member, key);
    Ref line = py::ListLine(white.get(), title.get());
    Ref lines = py::GetAttr(self, "mList");
    if (PyList_CheckExact(lines.get())) {
      py::Check(PyList_Append(lines.get(), line.get()));
    } else {
      py::CallMethod(lines.get(), "append", {line.get()});
    }
  }
  if (PyErr_Occurred()) throw py::PyErrOccurred();
}

// self["mList"].setList(self.mList)
void ShowList(PyObject* self) {
  Ref set_list = py::GetAttr(py::GetItem(self, "mList").get(), "setList");
  py::Call(set_list.get(), {py::GetAttr(self, "mList").get()});
}

// Tells the user that the titles could not be loaded, and why, through the
// screen's message dialog; if that fails too, the diagnostic line is all.
void ShowFailure(PyObject* self, const std::string& why) noexcept {
  const bool shown = py::RunPy([&] {
    Ref start = py::GetAttr(py::GetAttr(self, "cacheDialog").get(), "start");
    Ref title = host::Translate("Similar");
    Ref message = host::Translate("Similar titles could not be loaded.");
    message = py::Add(message, py::Text("\n" + why));
    py::Call(start.get(), {py::Integer(3000).get(), title.get(), message.get(), py::Text(host::kInformation).get()});
  });
  if (!shown) PyErr_Clear();
}

// Steps 1 to 4: the request, the reply read and parsed, kept as `data`.
Ref Retrieve(PyObject* self) {
  Ref base = host::Global("TMDB_URL_BASE");
  Ref what = py::GetAttr(self, "WHAT");
  Ref id = py::GetAttr(self, "tmbdID");
  Ref key = host::Global("apiTMDB");
  const std::string url = SimilarAddress(py::BytesOfText(base.get(), "TMDB_URL_BASE").view,
                                         py::BytesOfText(what.get(), "WHAT").view,
                                         py::BytesOfText(id.get(), "tmbdID").view,
                                         py::BytesOfText(key.get(), "apiTMDB").view);

  Ref response = Fetch(url);
  Ref body = py::CallMethod(response.get(), "read");
  Ref loads = py::GetAttr(host::Global("json").get(), "loads");
  Ref data = py::Call(loads.get(), {body.get()});
  py::SetAttr(self, "data", data.get());
  return data;
}

}  // namespace

PyObject* ParsirajPodatke(PyObject*, PyObject* args, PyObject* kwargs) {
  static const py::Operation op{"jos.VidrelJos.ParsirajPodatke", kFile, __LINE__};
  return ContainedMethod(op, args, kwargs, [](PyObject* self) {
    Ref data;
    bool movie = false;
    if (!py::RunPy([&] {
          data = Retrieve(self);
          // varijabla: "title" only for exactly "movie", WHAT as it is now.
          movie = py::Equal(py::GetAttr(self, "WHAT").get(), py::Text("movie").get());
        })) {
      if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::PyErrOccurred();
      // Nothing to list: the screen stays as it was, and says why.
      ShowFailure(self, ReportContained(op));
      return;
    }

    if (!py::RunPy([&] { ListResults(self, data.get(), movie); })) {
      if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::PyErrOccurred();
      // A reply without usable results: the screen closes, and still shows
      // what was listed before the failure.
      PyErr_Clear();
      py::CallMethod(self, "close");
    }

    ShowList(self);
    // Each name is looked up when its step runs, left to right, as
    //     self.setTitle(bcolors.BLUE + _("Similar") + " - " + self.mTitle)
    // does.
    Ref set_title = py::GetAttr(self, "setTitle");
    Ref title = py::GetAttr(host::Global("bcolors").get(), "BLUE");
    title = py::Add(title, host::Translate("Similar"));
    title = py::Add(title, py::Text(" - "));
    title = py::Add(title, py::GetAttr(self, "mTitle"));
    py::Call(set_title.get(), {title.get()});

    // zbroj = len(self.mList)
    // self["subTitle"].setText(bcolors.BLUE + _("Count") + ": " + bcolors.WHITE + str(zbroj))
    const Py_ssize_t zbroj = py::Length(py::GetAttr(self, "mList").get());
    Ref set_text = py::GetAttr(py::GetItem(self, "subTitle").get(), "setText");
    Ref count = py::GetAttr(host::Global("bcolors").get(), "BLUE");
    count = py::Add(count, host::Translate("Count"));
    count = py::Add(count, py::Text(": "));
    count = py::Add(count, py::GetAttr(host::Global("bcolors").get(), "WHITE"));
    count = py::Add(count, py::Text(std::to_string(zbroj)));
    py::Call(set_text.get(), {count.get()});
  });
}

PyObject* ClearList(PyObject*, PyObject* args, PyObject* kwargs) {
  static const py::Operation op{"jos.VidrelJos.clearList", kFile, __LINE__};
  return PlainMethod(op, args, kwargs, [](PyObject* self) {
    py::SetAttr(self, "mList", py::Require(PyList_New(0)).get());
    ShowList(self);
  });
}

}  // namespace jos::screen
