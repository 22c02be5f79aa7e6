// The retrieval: one request for the similar titles, the reply's "results"
// as list lines, the screen title and the count label. A failed request (the
// network, a time-out, an HTTP error status, a reply that is not JSON)
// changes nothing on the screen and tells the viewer why; a reply without
// usable "results" closes it.
#include <string>

#include "jos/core/rules.hpp"
#include "jos/core/settings.hpp"
#include "jos/host/host.hpp"
#include "jos/py/call.hpp"
#include "jos/py/layout.hpp"
#include "jos/screen/details.hpp"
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
    Ref found = Ref::borrow(py::FindItem(py::Borrowed(entry.get()), key.get()));
    if (found) return found;
    throw py::KeyError(member.get());
  }
  return py::Require(PyObject_GetItem(entry.get(), member.get().get()));
}

// Every name looked up anew for each entry.
void ListAnew(py::Borrowed self, const Ref& results, const py::Name& member, const py::TextName& key) {
  Ref iter = py::Require(PyObject_GetIter(results.get()));
  py::MemberCursor cursor(key.get());
  Py_ssize_t taken = 0;
  while (Ref entry = Ref::steal(PyIter_Next(iter.get()))) {
    py::PrefetchAhead(results, taken++);
    Ref white = py::GetAttr(host::Global(host::names::kBcolors), names::kWhite);
    Ref title;
    if (!py::kPython3 && PyDict_CheckExact(entry.get())) {
      title = Ref::borrow(cursor.Find(py::Borrowed(entry.get())));
      if (!title) throw py::KeyError(member.get());
    } else {
      title = Member(entry, member, key);
    }
    Ref line = py::ListLine(white, title);
    title = Ref();  // let go before mList is looked up, as the plain loop does
    white = Ref();
    Ref lines = py::GetAttr(self, names::kMList);
    if (PyList_CheckExact(lines.get())) {
      py::Check(PyList_Append(lines.get(), line.get()));
    } else {
      py::CallMethod(lines, names::kAppend, {line});
    }
  }
  if (PyErr_Occurred()) throw py::PyErrOccurred();
}

// Appends one line per entry of data["results"] to the screen's mList. The
// lines appended before a failure stay. It does what the plain loop
//     for count in data["results"]:
//         return_string = bcolors.WHITE + count[varijabla]
//         self.mList.append(str(return_string))
// does: bcolors.WHITE and mList are names to be looked up at each use, in
// that order, for a title or a host call may replace either on the way.
//
// A look-up is made once and its value used again while a new look-up
// would give the same value. The rule, and why it holds:
//
// 1. A value is kept only from a stored look-up (jos/py/layout.hpp): the
//    exact str that the dict of a plain class holds for bcolors.WHITE, with
//    bcolors the value the module's dict holds; the exact list that the
//    screen's own __dict__ holds for mList, with no class of its MRO having
//    the name. Nothing computes such a value: a look-up of the same names
//    in the same dicts gives the same object. A stored look-up runs nothing
//    but the interpreter's own code either (the collector is held off
//    while it makes its few objects), so it may stand in for the plain one.
// 2. A kept value is dropped at the first step that may run code of
//    anyone's but the interpreter's own C on its own exact types: an entry
//    that is not an exact dict keyed by exact str alone (its look-up may run
//    a key's __eq__), a title or colour that is not an exact str, a list
//    that is not an exact list, any look-up that is not a stored one. The
//    next use looks the name up again. The end of an entry where any such
//    step ran is one too: releasing the entry's own references (its title,
//    the entry itself) may then be the last hold on an object whose
//    finalizer or weak-reference callback runs code. Where no such step
//    ran, each of them is still held by the container it came from.
// 3. While only the steps of the fast path run (an exact list's item, the
//    member of a dict keyed by exact str alone, found at its place or by a
//    look-up of an exact str, a join of two exact str, an exact list's
//    append) no other code runs at all: they call no
//    method, allocate nothing the collector tracks (so no collection and no
//    finalizer runs), free nothing (each object they let go of is still held
//    by the list, dict or namespace it came from), release no lock (so no
//    other thread runs) and handle no signal. So nothing can have rebound
//    bcolors, bcolors.WHITE or mList, or changed the dicts they are stored
//    in: a kept value is the one a new look-up would give, and it is alive,
//    held by the dict it was found in. For the same reason, with both names
//    kept, an entry's mList may be taken before its title: nothing that
//    runs in between could tell.
// Where the layout readings are not known (Python 2, an interpreter they
// were not checked on) ListAnew looks every name up anew; on 3.9, which
// cannot hold the collector off, nothing is stored.
void ListResults(py::Borrowed self, const Ref& data, bool movie) {
  Ref results = py::Require(PyObject_GetItem(data.get(), names::kResults.get().get()));
  if (!py::Truth(results)) return;
  const py::Name& member_name = movie ? names::kTitle : names::kName;
  const py::TextName& key = movie ? names::kTitleKey : names::kNameKey;
  if (!py::LayoutKnown()) {
    ListAnew(self, results, member_name, key);
    return;
  }
  // An exact list is read by index, as its iterator reads it; anything
  // else through its own iterator, which may run code.
  const bool list = PyList_CheckExact(results.get());
  Ref iter = list ? Ref() : py::Require(PyObject_GetIter(results.get()));
  PyObject* white = nullptr;  // kept bcolors.WHITE, held by bcolors' dict
  PyObject* lines = nullptr;  // kept self.mList, held by the screen's __dict__
  bool ran = false;           // whether code may have run in this entry's steps
  auto anything_may_run = [&] {
    white = lines = nullptr;
    ran = true;
  };
  // A stored look-up that did not succeed once is not tried again in this
  // listing: it would only cost the time of its search on every entry. Nor
  // is the other name's: the plain look-up that stands in for the one may
  // run code, which drops whatever the other kept at every entry.
  bool store_white = list, store_lines = list;
  auto plain_from_now = [&] { store_white = store_lines = false; };
  const Ref globals = state::OperationGlobals();
  py::MemberCursor cursor(key.get());

  // One entry's steps (with both names kept, as many entries as run alone);
  // false when the entries have run out. Its own references go when it
  // returns.
  auto list_next = [&](Py_ssize_t& i) -> bool {
    Ref entry;
    PyObject* member = nullptr;
    py::Step step = py::Step::kOrdinary;
    if (list) {
      // With both names kept, the entries' whole steps may run as one:
      // nothing runs in them that could tell mList was read before a title.
      if (white && lines) {
        i = py::AppendAsciiLines(py::Borrowed(lines), py::Borrowed(white), py::Borrowed(results.get()), i, cursor,
                                 &step, &member);
        if (step == py::Step::kAppended) return false;
      }
      if (i >= PyList_Size(results.get())) return false;
      entry = Ref::borrow(PyList_GetItem(results.get(), i));
      py::PrefetchAhead(results, i);
    } else {
      anything_may_run();
      entry = Ref::steal(PyIter_Next(iter.get()));
      if (!entry) return false;
    }

    Ref colour = Ref::borrow(white);
    if (!colour) {
      if (store_white) {
        Ref colours = py::StoredItem(py::Borrowed(globals.get()), host::names::kBcolors.get());
        if (colours) colour = py::StoredClassText(py::Borrowed(colours.get()), names::kWhite.get());
        if (!colour) plain_from_now();
      }
      if (colour) {
        white = colour.get();
      } else {
        anything_may_run();
        colour = py::GetAttr(host::Global(host::names::kBcolors), names::kWhite);
      }
    }

    Ref title;
    if (step == py::Step::kMember) {
      title = Ref::borrow(member);
    } else if (py::KeyedByExactText(py::Borrowed(entry.get()))) {
      title = Ref::borrow(cursor.Find(py::Borrowed(entry.get())));
      if (!title) throw py::KeyError(member_name.get());
    } else {
      anything_may_run();
      title = Member(entry, member_name, key);
    }

    Ref line = py::AsciiConcat(py::Borrowed(colour.get()), py::Borrowed(title.get()));
    if (!line) {
      if (!PyUnicode_CheckExact(colour.get()) || !PyUnicode_CheckExact(title.get())) anything_may_run();
      line = py::ListLine(colour, title);
    }

    // The plain loop lets go of its title and colour once the line is
    // joined, before it looks mList up: so does this, and a finalizer that
    // runs there is heard by the look-up (where code ran, nothing is kept).
    title = Ref();
    colour = Ref();
    Ref target = Ref::borrow(lines);
    if (!target) {
      if (store_lines) {
        target = py::StoredInstanceList(self, names::kMList.get());
        if (!target) plain_from_now();
      }
      if (target) {
        lines = target.get();
      } else {
        anything_may_run();
        target = py::GetAttr(self, names::kMList);
      }
    }
    if (PyList_CheckExact(target.get())) {
      py::Check(PyList_Append(target.get(), line.get()));
    } else {
      anything_may_run();
      py::CallMethod(target, names::kAppend, {line});
    }
    return true;
  };

  for (Py_ssize_t i = 0;; ++i) {
    ran = false;
    const bool more = list_next(i);
    // The entry's own references are gone now. Where code may have run in
    // its steps, their release may have run more (a title's finalizer, the
    // callback of a weak reference to an entry that left the reply), which
    // may have rebound either name and freed what was kept: nothing kept
    // goes on to the next entry.
    if (ran) white = lines = nullptr;
    if (!more) break;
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

// The sentence with what the screen knows put in, translated: a refused key
// says whether none was set, and where one goes, or that the one refused is
// the configuration file's; an unknown title says which kind and id the
// screen asked for. Empty when there is none (the generic two lines), or
// when what it needs cannot be read (the plain sentence then).
Ref SentenceFor(py::Borrowed self, Failure kind) {
  const char* plain = Sentence(kind);
  if (plain == nullptr) return Ref();
  Ref filled;
  py::Ordinary::Try([&] {
    if (kind == Failure::kRefusedKey) {
      const std::string& key = state::RequestKey();
      const char* with_path = key.empty() ? "No API key is set: put a line tmdb_api=<your key> in %s."
                              : state::IsLoadedKey(key) ? "TMDB did not accept the API key in %s."
                                                        : nullptr;
      if (with_path != nullptr) {
        Ref args = py::Require(PyTuple_Pack(1, py::Text(state::Rooted(kConfigPath)).get()));
        filled = py::Require(PyNumber_Remainder(host::Translate(with_path).get(), args.get()));
      }
    } else if (kind == Failure::kUnknownTitle) {
      const bool movie = py::Equal(py::GetAttr(self, names::kWhat), py::Text("movie"));
      Ref id = py::Str(py::GetAttr(self, names::kTmbdID));
      Ref args = py::Require(PyTuple_Pack(1, id.get()));
      Ref sentence = host::Translate(movie ? "TMDB does not know the movie with id %s."
                                           : "TMDB does not know the TV series with id %s.");
      filled = py::Require(PyNumber_Remainder(sentence.get(), args.get()));
    }
  });
  return filled ? filled : host::Translate(plain);
}

// Tells the user that the titles could not be loaded, why in words they can
// act on, and the error line, through the screen's message dialog; if that
// fails too, the diagnostic line is all.
void ShowFailure(py::Borrowed self, Failure kind, const std::string& why) {
  Ref middle;  // the line that says what went wrong, for the description
  py::Ordinary::Try([&] {
    Ref start = py::GetAttr(py::GetAttr(self, names::kCacheDialog), names::kStart);
    Ref title = host::Translate("Similar");
    Ref message = host::Translate("Similar titles could not be loaded.");
    middle = message;
    if (Ref sentence = SentenceFor(self, kind)) {
      message = py::Add(message, py::Text("\n"));
      message = py::Add(message, sentence);
      middle = sentence;
    }
    message = py::Add(message, py::Text("\n" + why));
    py::Call(start, {py::Integer(3000), title, message, py::Text(host::kInformation)});
  });
  if (middle) details::Failed(self, middle);
}

const py::Operation kRetrieval{"jos.VidrelJos.ParsirajPodatke", kFile, __LINE__};

// The language the request asks for: TMDB_LANGUAGE as it stands, or for
// "auto" the tag of the box's menu language. Where the host has none to
// give (no Components.Language, a failing call, a value of another form),
// none, and a line that says so, once per load.
std::string RequestLanguage() {
  const std::string setting = host::Language();
  if (setting != kAutoLanguage) return setting;
  std::string why;
  std::string code;
  if (!py::RunPy([&] { code = host::MenuLanguage(); })) {
    if (!py::Ordinary::Pending()) throw py::PyErrOccurred();
    const py::PendingError error = py::PendingError::Take();
    why = "cannot be had (" + DescribeContained(error) + ")";
  } else {
    const std::string tag = TagOfMenuLanguage(code);
    if (!tag.empty()) return tag;
    why = "is \"" + ShownValue(state::Redacted(code)) + "\", which is not of the form de_DE";
  }
  if (state::FirstMenuLanguageNotice()) {
    // The retrieval goes on whether or not the line can be written.
    py::Ordinary::Try([&] {
      host::Write(std::string(kRetrieval.name) + ": TMDB_LANGUAGE is auto, but the box's menu language " + why +
                  ": the titles are asked for in TMDB's default language\n");
    });
  }
  return std::string();
}

// Steps 1 and 2: the request to send. The key it is built with is the one
// masked in what the retrieval prints. A language, when one is set, goes
// after the key, or alone in the query beside a token's header.
Ref BuildRequest(py::Borrowed self) {
  Ref base = host::Global(host::names::kUrlBase);
  Ref what = py::GetAttr(self, names::kWhat);
  Ref id = py::GetAttr(self, names::kTmbdID);
  Ref key = host::Global(host::names::kApiKey);
  const auto key_bytes = py::BytesOfText(key, "apiTMDB");  // its view lives as long as it does
  const std::string_view key_text = key_bytes.view;
  state::SetRequestKey(std::string(key_text));
  const std::string language = RequestLanguage();
  if (IsReadAccessToken(key_text)) {
    // A read-access token goes in a header, not in the address.
    const std::string url = SimilarPath(py::BytesOfText(base, "TMDB_URL_BASE").view,
                                        py::BytesOfText(what, "WHAT").view, py::BytesOfText(id, "tmbdID").view,
                                        language);
    Ref headers = py::Require(PyDict_New());
    py::SetDictItem(headers, names::kAuthorization, py::Text("Bearer " + std::string(key_text)));
    // Request(url, headers=headers): its second parameter is the body.
    Ref args = py::Require(PyTuple_Pack(1, py::Text(url).get()));
    Ref kwargs = py::Require(PyDict_New());
    py::SetDictItem(kwargs, names::kHeaders, headers);
    return py::Require(PyObject_Call(host::Global(host::names::kRequest).get(), args.get(), kwargs.get()));
  }
  return py::Text(SimilarAddress(py::BytesOfText(base, "TMDB_URL_BASE").view, py::BytesOfText(what, "WHAT").view,
                                 py::BytesOfText(id, "tmbdID").view, key_text, language));
}

// Runs step(kind); an ordinary failure changes nothing on the screen and
// tells the viewer why (the diagnostic line and the dialog): false then.
// Anything else goes on.
template <class Step>
bool Attempt(py::Borrowed self, Step&& step) {
  Failure kind = Failure::kOther;
  if (py::RunPy([&] { step(kind); })) return true;
  if (!py::Ordinary::Pending()) throw py::PyErrOccurred();
  const std::string why = ReportContained(kRetrieval);
  ShowFailure(self, kind, why);
  return false;
}

// self["subTitle"].setText(text)
void SetCountLabel(py::Borrowed self, py::Handle text) {
  py::Call(py::GetAttr(py::GetItem(self, names::kSubTitle), names::kSetText), {text});
}

// Steps 3 to 11, once the request has its outcome, on either wait: the
// reply read and parsed and kept as `data`, the listing, the list shown,
// the title and the count. body(kind) gives the whole body, or throws with
// kind saying what failed. false when the request failed (nothing on the
// screen changed).
template <class Body>
bool Complete(py::Borrowed self, Body&& body) {
  Ref data;
  bool movie = false;
  if (!Attempt(self, [&](Failure& kind) {
        Ref got = body(kind);
        Ref loads = py::GetAttr(host::Global(host::names::kJson), names::kLoads);
        kind = Failure::kNotJson;
        data = py::Call(loads, {got});
        kind = Failure::kOther;
        py::SetAttr(self, names::kData, data);
        // varijabla: "title" only for exactly "movie", WHAT as it is now.
        movie = py::Equal(py::GetAttr(self, names::kWhat), py::Text("movie"));
      })) {
    return false;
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
  details::Listed(self, data, movie);
  return true;
}

// The background retrieval's outcome, from the host's main loop. The count
// label said that the request waits; where no count replaces that (the
// request failed, or a later step did), it is empty again, as it was before
// the wait.
PyObject* Resumed(PyObject* screen, host::LoopOutcome& outcome) {
  return ContainedMethod(kRetrieval, screen, [&](py::Borrowed self) {
    const state::RequestKeyScope request_key;
    const details::RetrievalScope details;
    state::SetRequestKey(outcome.key());
    bool counted = false;
    try {
      counted = Complete(self, [&](Failure& kind) { return outcome.Take(kind); });
    } catch (const py::PyErrOccurred&) {
      {
        // The failure that ended the steps is the one that goes on.
        const py::ErrorScope keep;
        if (!py::RunPy([&] { SetCountLabel(self, py::Text("")); })) PyErr_Clear();
      }
      throw;
    }
    if (!counted) SetCountLabel(self, py::Text(""));
  });
}

// Why the wait stays in the foreground when the setting asks for the
// background, as the diagnostic line says it.
const char* NoBackground(host::LoopWait wait) {
  return wait == host::LoopWait::kNoNotifier ? "the host's enigma has no eSocketNotifier"
                                             : "the screen cannot be held by a weak reference";
}

}  // namespace

PyObject* ParsirajPodatke(PyObject*, PyObject* instance) {
  return ContainedMethod(kRetrieval, instance, [](py::Borrowed self) {
    // The key the address is built with is masked in what this call prints,
    // whatever apiTMDB holds by then.
    const state::RequestKeyScope request_key;
    const details::RetrievalScope details;
    host::Pending pending;
    bool background = false;
    if (!Attempt(self, [&](Failure&) {
          pending = host::Prepare(BuildRequest(self));
          // Checked before any request goes out, as TMDB_TIMEOUT is.
          background = host::Background();
        })) {
      return;
    }
    if (background) {
      host::LoopWait wait = host::LoopWait::kNoNotifier;
      if (!Attempt(self, [&](Failure& kind) {
            wait = host::WaitInLoop(self, pending, state::RequestKey(), &Resumed, kind);
          })) {
        return;
      }
      // The list came while the wait was set up: nothing more to do.
      if (wait == host::LoopWait::kOver) return;
      if (wait == host::LoopWait::kStarted) {
        // The list comes from the main loop; until then the count label
        // says that it is on its way.
        SetCountLabel(self, host::Translate("Please wait a moment..."));
        return;
      }
      // The retrieval goes on whether or not the line can be written.
      py::Ordinary::Try([&] {
        host::Write(std::string(kRetrieval.name) + ": the background retrieval is not available here (" +
                    NoBackground(wait) + "): the request is waited for in the foreground\n");
      });
    }
    Complete(self, [&](Failure& kind) { return host::FetchWithin(pending, kind); });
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
