// The retrieval: one request for the similar titles, the reply's "results"
// as list lines, the screen title and the count label.
#include <string>

#include "jos/host/host.hpp"
#include "jos/host/module.hpp"
#include "jos/py/call.hpp"
#include "jos/screen/rules.hpp"
#include "jos/screen/screen.hpp"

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
  Ref http_error = py::GetAttr(py::Require(PyImport_ImportModule(py::kHttpErrorModule)).get(), "HTTPError");
  if (!PyErr_GivenExceptionMatches(error_type.get(), http_error.get())) {
    PyErr_Restore(error_type.release(), error.release(), trace.release());
    throw py::PyErrOccurred();
  }
  return error;  // an HTTPError is also the reply, body and all
}

// The entry's title member: entry[member]; key is the same name as the
// JSON reader spells it.
Ref Member(PyObject* entry, PyObject* member, PyObject* key) {
  if (PyDict_CheckExact(entry)) {
    PyObject* found = PyDict_GetItem(entry, key);
    if (found != nullptr) return Ref::borrow(found);
    PyErr_SetObject(PyExc_KeyError, member);
    throw py::PyErrOccurred();
  }
  return py::Require(PyObject_GetItem(entry, member));
}

// Appends one line per entry of data["results"] to the screen's mList. The
// lines appended before a failure stay.
void ListResults(PyObject* self, PyObject* data, std::string_view what) {
  Ref results = py::Require(PyObject_GetItem(data, py::Name("results")));
  if (!py::Truth(results.get())) return;
  const bool movie = TitleMember(what) == "title";
  PyObject* member = movie ? py::Name("title") : py::Name("name");
  PyObject* key = movie ? py::TextName("title") : py::TextName("name");
  Ref iter = py::Require(PyObject_GetIter(results.get()));
  Ref white, lines;
  Py_ssize_t taken = 0;
  while (Ref entry = Ref::steal(PyIter_Next(iter.get()))) {
    py::PrefetchAhead(results.get(), taken++);
    Ref title = Member(entry.get(), member, key);
    if (!white) white = py::GetAttr(host::Global("bcolors").get(), "WHITE");
    Ref line = py::TryListLine(white.get(), title.get());
    if (!line) line = py::Str(py::Concat({white.get(), title.get()}).get());
    if (!lines) lines = py::GetAttr(self, "mList");
    if (PyList_CheckExact(lines.get())) {
      py::Check(PyList_Append(lines.get(), line.get()));
    } else {
      py::CallMethod(lines.get(), "append", {line.get()});
    }
  }
  if (PyErr_Occurred()) throw py::PyErrOccurred();
}

// Hands mList to the list widget.
void ShowList(PyObject* self) {
  Ref widget = py::GetItem(self, "mList");
  py::CallMethod(widget.get(), "setList", {py::GetAttr(self, "mList").get()});
}

}  // namespace

PyObject* ParsirajPodatke(PyObject*, PyObject* args, PyObject* kwargs) {
  static const py::Operation op{"jos.VidrelJos.ParsirajPodatke", kFile, __LINE__};
  return ContainedMethod(op, args, kwargs, [](PyObject* self) {
    Ref base = host::Global("TMDB_URL_BASE");
    Ref what = py::GetAttr(self, "WHAT");
    Ref id = py::GetAttr(self, "tmbdID");
    Ref key = host::Global("apiTMDB");
    const py::TextBytes what_text = py::BytesOfText(what.get(), "WHAT");
    const std::string url = SimilarAddress(py::BytesOfText(base.get(), "TMDB_URL_BASE").view, what_text.view,
                                           py::BytesOfText(id.get(), "tmbdID").view,
                                           py::BytesOfText(key.get(), "apiTMDB").view);

    Ref response = Fetch(url);
    Ref body = py::CallMethod(response.get(), "read");
    Ref data = py::CallMethod(host::Global("json").get(), "loads", {body.get()});
    py::SetAttr(self, "data", data.get());

    if (!py::RunPy([&] { ListResults(self, data.get(), what_text.view); })) {
      if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::PyErrOccurred();
      // A reply without usable results: the screen closes, and still shows
      // what was listed before the failure.
      PyErr_Clear();
      py::CallMethod(self, "close");
    }

    ShowList(self);
    Ref title = py::Concat({py::GetAttr(host::Global("bcolors").get(), "BLUE").get(),
                            host::Translate("Similar").get(), py::Text(" - ").get(),
                            py::GetAttr(self, "mTitle").get()});
    py::CallMethod(self, "setTitle", {title.get()});

    const Py_ssize_t zbroj = py::Length(py::GetAttr(self, "mList").get());
    Ref count = py::Concat({py::GetAttr(host::Global("bcolors").get(), "BLUE").get(),
                            host::Translate("Count").get(), py::Text(": ").get(),
                            py::GetAttr(host::Global("bcolors").get(), "WHITE").get(),
                            py::Text(std::to_string(zbroj)).get()});
    py::CallMethod(py::GetItem(self, "subTitle").get(), "setText", {count.get()});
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
