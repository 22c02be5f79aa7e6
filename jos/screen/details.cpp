// The details of the highlighted line.
//
// Each screen with the details on has one State, reached from three places:
// the callable in its list's onSelectionChanged and the callable in its
// onClose, which own it, and the rest timer's callable, which only looks it
// up. The State holds the screen by a weak reference alone, so a closed
// screen is collected as it would be without the details; nothing of it
// holds the State back, so the State goes with the screen's widgets.
//
// In the real core anything that escapes a callable of onSelectionChanged
// or of a timer is the crash screen: every ordinary failure stays inside
// (an empty description, the start-up poster), and only an interrupt or an
// exit request goes on, as from every other callback of the module's.
#include "jos/screen/details.hpp"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "jos/core/details.hpp"
#include "jos/core/settings.hpp"
#include "jos/host/host.hpp"
#include "jos/py/boundary.hpp"
#include "jos/py/call.hpp"
#include "jos/py/compat.hpp"
#include "jos/py/error.hpp"
#include "jos/screen/screen.hpp"
#include "jos/state/module.hpp"

namespace jos::screen::details {

using py::Ref;

namespace {

const py::Name kGetSelectionIndex{"getSelectionIndex"};
const py::Name kOnClose{"onClose"};
const py::Name kOnSelectionChanged{"onSelectionChanged"};
const py::Name kStop{"stop"};
const py::TextName kFirstAirDate{"first_air_date"};
const py::TextName kOverview{"overview"};
const py::TextName kPosterPathKey{"poster_path"};
const py::TextName kReleaseDate{"release_date"};
const py::TextName kVoteAverage{"vote_average"};
const py::TextName kVoteCount{"vote_count"};

constexpr const char* kRetrievalName = "jos.VidrelJos.ParsirajPodatke";
constexpr const char* kPosterName = "jos.VidrelJos.poster";
// The rest after a move before the highlighted line's poster is shown.
constexpr long kRestMs = 300;

// The innermost retrieval scope is the thread's own (state::RetrievalSlot):
// a retrieval waiting in poll() lets the lock go, and another thread's may
// start and end meanwhile.

struct State {
  Ref screen;   // a weak reference
  Ref results;  // the reply's "results" when a list, else empty
  bool movie = false;
  bool closed = false;
  // The posters: only where the host has socket notifiers and the folder
  // may be used.
  bool posters = false;
  Ref timer;
  std::string image_base;
  std::string folder;
  std::string startup;  // the start-up step's poster
  std::string shown;    // the file the pane shows now, "" before any
  bool fetching = false;
  std::string asked;   // the path being fetched
  std::string failed;  // the path whose fetch failed last
  bool told = false;   // the one line a screen prints about its posters
};

using Shared = std::shared_ptr<State>;
using Weak = std::weak_ptr<State>;

// Every State alive, to find a screen's from the main loop's wait.
std::vector<Weak>& g_states = *new std::vector<Weak>;

constexpr const char* kOwnerCapsule = "jos.details";
constexpr const char* kLookCapsule = "jos.details.weak";

Shared OwnerOf(PyObject* capsule) {
  auto* p = static_cast<Shared*>(PyCapsule_GetPointer(capsule, kOwnerCapsule));
  if (p == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  return *p;
}

Shared LookedUp(PyObject* capsule) {
  auto* p = static_cast<Weak*>(PyCapsule_GetPointer(capsule, kLookCapsule));
  if (p == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  return p->lock();
}

// Every holder a live capsule owns: what the module holds is reachable from
// its own data, not only from the interpreter's (which may keep its objects
// to the process's end). Kept for the process's life.
std::vector<const void*>& g_holders = *new std::vector<const void*>;

void Forget(const void* holder) {
  for (auto it = g_holders.begin(); it != g_holders.end(); ++it) {
    if (*it == holder) {
      g_holders.erase(it);
      return;
    }
  }
}

// A capsule named name that owns a Holder (the state itself, or a weak
// hold on it) made from state.
template <class Holder>
Ref HolderCapsule(const Shared& state, const char* name) {
  auto owned = std::make_unique<Holder>(state);
  g_holders.reserve(g_holders.size() + 1);
  Ref capsule = py::Require(PyCapsule_New(owned.get(), name, [](PyObject* c) {
    auto* holder = static_cast<Holder*>(PyCapsule_GetPointer(c, PyCapsule_GetName(c)));
    Forget(holder);
    delete holder;
  }));
  g_holders.push_back(owned.release());
  return capsule;
}

Ref OwnerCapsule(const Shared& state) { return HolderCapsule<Shared>(state, kOwnerCapsule); }

Ref LookCapsule(const Shared& state) { return HolderCapsule<Weak>(state, kLookCapsule); }

// The screen, while it is alive and not closed; empty otherwise.
Ref ScreenOf(const State& state) {
  if (state.closed || !state.screen) return Ref();
  // Called as ref() is: a reference of its own on every interpreter.
  Ref screen = Ref::steal(PyObject_CallObject(state.screen.get(), nullptr));
  if (!screen) {
    PyErr_Clear();
    return Ref();
  }
  if (screen.get() == Py_None) return Ref();
  return screen;
}

Shared Find(PyObject* screen) {
  Shared found;
  std::vector<Weak> alive;
  for (const Weak& weak : g_states) {
    Shared state = weak.lock();
    if (!state) continue;
    alive.push_back(weak);
    if (!found && state->screen) {
      Ref target = Ref::steal(PyObject_CallObject(state->screen.get(), nullptr));
      if (!target) PyErr_Clear();
      if (target.get() == screen) found = state;
    }
  }
  g_states.swap(alive);
  return found;
}

// The bytes of a field that is a text, or nothing for any other type.
std::optional<py::TextBytes> TextField(const Ref& entry, const py::TextName& key) {
  Ref value = py::DictLookup(entry, key.get());
  if (!value || !py::IsText(value)) return std::nullopt;
  return py::Utf8OfText(value);
}

// A number field: an int or a float, never a bool.
std::optional<double> NumberField(const Ref& entry, const py::TextName& key, bool integer_only) {
  Ref value = py::DictLookup(entry, key.get());
  if (!value || PyBool_Check(value.get())) return std::nullopt;
  if (py::IsInteger(value)) return py::IntegerAsDouble(value);
  if (!integer_only && PyFloat_Check(value.get())) return PyFloat_AsDouble(value.get());
  return std::nullopt;
}

// The details of one entry of the reply; "" for an entry that is no dict.
std::string EntryText(const Ref& entry, bool movie) {
  if (!PyDict_Check(entry.get())) return std::string();
  std::string year;
  if (auto date = TextField(entry, movie ? kReleaseDate : kFirstAirDate)) year = YearOf(date->view);
  std::string rating;
  const std::optional<double> average = NumberField(entry, kVoteAverage, false);
  const std::optional<double> votes = NumberField(entry, kVoteCount, true);
  if (average) rating = RatingOf(*average, votes && *votes > 0);
  std::string overview;
  if (auto text = TextField(entry, kOverview)) overview = OverviewOf(text->view);
  return DetailsText(year, rating, overview);
}

// The highlighted line's entry of the reply, or empty when the index is
// out of the reply's range (or not an index).
Ref HighlightedEntry(const State& state, const Ref& screen) {
  Ref index = py::CallMethod(py::GetItem(screen, names::kMList), kGetSelectionIndex);
  if (!state.results || !py::IsInteger(index) || PyBool_Check(index.get())) return Ref();
  const double i = py::IntegerAsDouble(index);
  const Py_ssize_t size = PyList_Size(state.results.get());
  if (!(i >= 0 && i < static_cast<double>(size))) return Ref();
  return Ref::borrow(PyList_GetItem(state.results.get(), static_cast<Py_ssize_t>(i)));
}

void SetDescription(const Ref& screen, const std::string& text) {
  Ref set_text = py::GetAttr(py::GetItem(screen, names::kDescription), names::kSetText);
  py::Call(set_text, {py::Text(text)});
}

// The description shows the highlighted line's details; on an ordinary
// failure on the way (a host call), it is emptied, if it can be.
void Describe(const State& state, const Ref& screen) {
  if (py::Ordinary::Try([&] {
        const Ref entry = HighlightedEntry(state, screen);
        SetDescription(screen, entry ? EntryText(entry, state.movie) : std::string());
      })) {
    return;
  }
  py::Ordinary::Try([&] { SetDescription(screen, std::string()); });
}

// One line for the screen's posters, the first time only.
void TellOnce(State& state, const std::string& what) {
  if (state.told) return;
  state.told = true;
  py::Ordinary::Try([&] { host::Write(state::Redacted(std::string(kPosterName) + ": " + what) + "\n"); });
}

// The pane shows file, loaded as the start-up step loads its poster; the
// start-up poster when that fails, or when a poster of the folder gives the
// loader no picture (unreadable: then false).
bool ShowFile(State& state, const Ref& screen, const std::string& file) {
  if (state.shown == file) return true;
  bool readable = true;
  if (py::Ordinary::Try([&] {
        Ref picture = host::LoadPixmap(file);
        if (file != state.startup && picture.get() == Py_None) {
          readable = false;
          return;
        }
        host::SetPixmap(screen, names::kMCover, picture);
      }) &&
      readable) {
    state.shown = file;
    return true;
  }
  state.shown.clear();
  if (file != state.startup) ShowFile(state, screen, state.startup);
  return readable;
}

const char* FailureWords(host::FetchFailure kind) {
  using Failure = host::FetchFailure;
  switch (kind) {
    case Failure::kUnreachable: return "the picture service could not be reached";
    case Failure::kTimeout: return "no picture came in time";
    case Failure::kUnverified: return "the connection could not be verified";
    case Failure::kRefusedKey: return "the picture service refused it (HTTP 401 or 403)";
    case Failure::kUnknownTitle: return "the picture service does not have it (HTTP 404)";
    case Failure::kBusy: return "the picture service is busy (HTTP 429)";
    case Failure::kHttpStatus: return "the picture service answered with an HTTP error status";
    case Failure::kNotJson:
    case Failure::kOther: break;
  }
  return nullptr;
}

// The failure pending, in words: its kind where it has one, else its type
// and message.
std::string PendingFailure(host::FetchFailure kind) {
  if (const char* words = FailureWords(kind)) {
    PyErr_Clear();
    return words;
  }
  const py::PendingError error = py::PendingError::Take();
  return DescribeContained(error);
}

void Settle(State& state, const Ref& screen);

// The main loop's wait for a poster has ended.
PyObject* PosterArrived(PyObject* screen_object, host::LoopOutcome& outcome) {
  const py::Inside inside;
  Shared state = Find(screen_object);
  if (!state) {
    // No screen's details to show it on: the body is let go.
    host::FetchFailure kind;
    if (!py::RunPy([&] { outcome.Take(kind); })) {
      if (!py::Ordinary::Pending()) return nullptr;
      PyErr_Clear();
    }
    Py_RETURN_NONE;
  }
  if (!py::RunPy([&] {
        const state::ModuleScope module;
        const Ref screen = Ref::borrow(screen_object);
        state->fetching = false;
        const std::string fetched = std::move(state->asked);
        state->asked.clear();
        host::FetchFailure kind = host::FetchFailure::kOther;
        std::string why;
        Ref body;
        if (!py::RunPy([&] { body = outcome.Take(kind); })) {
          if (!py::Ordinary::Pending()) throw py::PyErrOccurred();
          why = PendingFailure(kind);
        } else {
          char* data = nullptr;
          Py_ssize_t size = 0;
#if PY_MAJOR_VERSION >= 3
          const bool bytes = PyBytes_Check(body.get()) && PyBytes_AsStringAndSize(body.get(), &data, &size) == 0;
#else
          const bool bytes = PyString_Check(body.get()) && PyString_AsStringAndSize(body.get(), &data, &size) == 0;
#endif
          if (!bytes) PyErr_Clear();
          const std::string_view view = bytes ? std::string_view(data, static_cast<size_t>(size)) : std::string_view();
          const PosterBody verdict = bytes ? CheckPosterBody(view) : PosterBody::kNotAnImage;
          if (verdict == PosterBody::kTooLarge) {
            why = "the picture is larger than 1 MiB";
          } else if (verdict == PosterBody::kNotAnImage) {
            why = "the reply is no JPEG or PNG picture";
          } else {
            host::PosterFolder folder;
            if (!folder.Open(state->folder, why)) {
              why = "the folder " + state->folder + " is not used: " + why;
            } else if (!folder.Store(fetched.substr(1), view, why)) {
              why = "the folder " + state->folder + " cannot take it: " + why;
            } else if (!folder.Has(fetched.substr(1))) {
              // Gone as soon as stored: not asked for again on this screen.
              why = "the folder " + state->folder + " does not keep it";
            }
          }
        }
        if (!why.empty()) {
          TellOnce(*state, "the poster " + fetched + " is not shown: " + why);
          state->failed = fetched;
        }
        Settle(*state, screen);
      })) {
    if (!py::Ordinary::Pending()) return nullptr;
    PyErr_Clear();
  }
  Py_RETURN_NONE;
}

// The poster of path is asked for on a worker; false when it cannot be,
// with the line told.
bool Fetch(State& state, const Ref& screen, const std::string& path) {
  host::FetchFailure kind = host::FetchFailure::kOther;
  host::LoopWait wait = host::LoopWait::kNoNotifier;
  // Marked before the wait starts: a host call of its set-up may end it
  // (PosterArrived has then run, and settled the pane).
  state.fetching = true;
  state.asked = path;
  if (!py::RunPy([&] {
        const host::Pending pending = host::PreparePicture(state.image_base + path, kPosterBodyLimit);
        wait = host::WaitInLoop(py::Borrowed(screen.get()), pending, std::string(), &PosterArrived, kind);
      })) {
    state.fetching = false;
    state.asked.clear();
    if (!py::Ordinary::Pending()) throw py::PyErrOccurred();
    TellOnce(state, "the poster " + path + " is not fetched: " + PendingFailure(kind));
    return false;
  }
  if (wait == host::LoopWait::kStarted || wait == host::LoopWait::kOver) return true;
  state.fetching = false;
  state.asked.clear();
  TellOnce(state, "the poster " + path + " is not fetched: the host cannot wait for it in its main loop");
  return false;
}

// The pane follows the highlighted line: its poster from the folder at
// once, else fetched (one at a time: the line highlighted when a fetch
// ends is settled then), else the start-up poster.
void Settle(State& state, const Ref& screen) {
  if (!state.posters || state.fetching) return;
  std::string path;
  if (!py::Ordinary::Try([&] {
        const Ref entry = HighlightedEntry(state, screen);
        if (!entry || !PyDict_Check(entry.get())) return;
        if (auto text = TextField(entry, kPosterPathKey); text && IsPosterPath(text->view)) path = text->view;
      })) {
    path.clear();
  }
  if (path.empty() || path == state.failed) {
    ShowFile(state, screen, state.startup);
    return;
  }
  std::string why;
  host::PosterFolder folder;
  if (!folder.Open(state.folder, why)) {
    TellOnce(state, "the folder " + state.folder + " is not used: " + why);
    state.posters = false;
    ShowFile(state, screen, state.startup);
    return;
  }
  const std::string name = path.substr(1);
  if (folder.Has(name)) {
    if (!ShowFile(state, screen, folder.PathOf(name))) {
      // Begins like a picture but is none: it goes, and is not asked for
      // again on this screen.
      folder.Remove(name);
      TellOnce(state, "the poster " + path + " is not shown: the picture cannot be read");
      state.failed = path;
    }
    return;
  }
  if (!Fetch(state, screen, path)) ShowFile(state, screen, state.startup);
}

void RestartRest(State& state) {
  if (!state.posters || !state.timer) return;
  py::Ordinary::Try([&] { host::StartOnce(state.timer, kRestMs); });
}

// The list's onSelectionChanged.
PyObject* OnSelectionChanged(PyObject* capsule, PyObject*) {
  const py::Inside inside;
  Shared state = OwnerOf(capsule);
  if (!state) Py_RETURN_NONE;
  if (!py::RunPy([&] {
        const state::ModuleScope module;
        const Ref screen = ScreenOf(*state);
        if (!screen) return;
        Describe(*state, screen);
        RestartRest(*state);
      })) {
    if (!py::Ordinary::Pending()) return nullptr;
    PyErr_Clear();
  }
  Py_RETURN_NONE;
}

// The rest timer: the highlighted line's poster.
PyObject* OnRest(PyObject* capsule, PyObject*) {
  const py::Inside inside;
  Shared state = LookedUp(capsule);
  if (!state) Py_RETURN_NONE;
  if (!py::RunPy([&] {
        const state::ModuleScope module;
        const Ref screen = ScreenOf(*state);
        if (!screen) return;
        Settle(*state, screen);
      })) {
    if (!py::Ordinary::Pending()) return nullptr;
    PyErr_Clear();
  }
  Py_RETURN_NONE;
}

// The screen's onClose: nothing is drawn or set after it, and the timer
// stops.
PyObject* OnClose(PyObject* capsule, PyObject*) {
  const py::Inside inside;
  Shared state = OwnerOf(capsule);
  if (!state) Py_RETURN_NONE;
  state->closed = true;
  Ref timer = std::move(state->timer);
  if (timer && !py::RunPy([&] { py::CallMethod(timer, kStop); })) {
    if (!py::Ordinary::Pending()) return nullptr;
    PyErr_Clear();
  }
  Py_RETURN_NONE;
}

PyMethodDef kOnSelectionChangedDef = {"jos_details", OnSelectionChanged, METH_NOARGS, nullptr};
PyMethodDef kOnRestDef = {"jos_details_poster", OnRest, METH_NOARGS, nullptr};
PyMethodDef kOnCloseDef = {"jos_details_close", OnClose, METH_NOARGS, nullptr};

bool DetailsOn() {
  RetrievalScope* scope = static_cast<RetrievalScope*>(state::RetrievalSlot());
  if (scope != nullptr && scope->on) return *scope->on;
  std::string refused;
  const bool on = host::Details(refused);
  if (!refused.empty()) {
    py::Ordinary::Try([&] {
      host::Write(std::string(kRetrievalName) + ": TMDB_DETAILS " + refused +
                  ": the details of the highlighted line stay off\n");
    });
  }
  if (scope != nullptr) scope->on = on;
  return on;
}

// The start-up step's choice of poster: the plugin's own when it is there,
// else the placeholder.
std::string StartupPoster() {
  const std::string poster = state::Rooted(kPosterPath);
  return host::FileExists(poster) ? poster : state::Rooted(kPlaceholderPosterPath);
}

// Whether the posters can be had on this host and in this folder; the
// line that says why not, told once, when they cannot.
void PreparePosters(const Shared& shared) {
  State& state = *shared;
  std::string why;
  Ref enigma = Ref::steal(PyImport_ImportModule("enigma"));
  if (!enigma || !PyObject_HasAttrString(enigma.get(), "eSocketNotifier")) {
    if (!enigma) py::Ordinary::SetAside();
    TellOnce(state, "the host's enigma has no eSocketNotifier: the details come without posters");
    return;
  }
  Ref base = host::Global(host::names::kImageBase);
  Ref folder = host::Global(host::names::kPosterDir);
  if (!py::IsText(base) || !py::IsText(folder)) {
    TellOnce(state, std::string(!py::IsText(base) ? "TMDB_IMAGE_BASE" : "TMDB_POSTER_DIR") +
                        " is no text: the details come without posters");
    return;
  }
  state.image_base = std::string(py::BytesOfText(base, "TMDB_IMAGE_BASE").view);
  state.folder = std::string(py::BytesOfText(folder, "TMDB_POSTER_DIR").view);
  host::PosterFolder opened;
  if (!opened.Open(state.folder, why)) {
    TellOnce(state, "the folder " + state.folder + " is not used: " + why + ": the details come without posters");
    return;
  }
  state.startup = StartupPoster();
  Ref timer = py::Call(host::Global(host::names::kETimer));
  // The timer's callable finds the state, and holds nothing of it.
  host::AppendCallback(timer, py::Require(PyCFunction_New(&kOnRestDef, LookCapsule(shared).get())));
  state.timer = std::move(timer);
  state.posters = true;
}

}  // namespace

RetrievalScope::RetrievalScope() : outer_(static_cast<RetrievalScope*>(state::RetrievalSlot())) {
  state::SetRetrievalSlot(this);
}
RetrievalScope::~RetrievalScope() { state::SetRetrievalSlot(outer_); }

void Listed(py::Borrowed screen, const Ref& data, bool movie) {
  if (!DetailsOn()) return;
  Ref results;
  py::Ordinary::Try([&] {
    Ref found = py::Require(PyObject_GetItem(data.get(), names::kResults.get().get()));
    if (PyList_Check(found.get())) results = std::move(found);
  });
  if (Shared known = Find(screen.get())) {
    // A retrieval run again on the same screen: the same callable goes on.
    known->results = std::move(results);
    known->movie = movie;
    if (const Ref alive = ScreenOf(*known)) {
      Describe(*known, alive);
      RestartRest(*known);
    }
    return;
  }
  auto state = std::make_shared<State>();
  Ref weak = Ref::steal(PyWeakref_NewRef(screen.get(), nullptr));
  if (!weak) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::PyErrOccurred();
    PyErr_Clear();
    TellOnce(*state, "the screen cannot be held by a weak reference: no details");
    return;
  }
  state->screen = std::move(weak);
  state->results = std::move(results);
  state->movie = movie;
  PreparePosters(state);
  const Ref owner = OwnerCapsule(state);
  Ref on_close = py::GetAttr(screen, kOnClose);
  py::CallMethod(on_close, names::kAppend, {py::Require(PyCFunction_New(&kOnCloseDef, owner.get()))});
  Ref changed = py::GetAttr(py::GetItem(screen, names::kMList), kOnSelectionChanged);
  py::CallMethod(changed, names::kAppend, {py::Require(PyCFunction_New(&kOnSelectionChangedDef, owner.get()))});
  g_states.push_back(state);
  const Ref alive = Ref::borrow(screen.get());
  Describe(*state, alive);
  RestartRest(*state);
}

void Failed(py::Borrowed screen, const Ref& sentence) {
  if (!DetailsOn()) return;
  py::Ordinary::Try([&] {
    Ref text = py::Add(sentence, py::Text("\n"));
    text = py::Add(text, host::Translate("Press EXIT to go back."));
    Ref set_text = py::GetAttr(py::GetItem(screen, names::kDescription), names::kSetText);
    py::Call(set_text, {text});
  });
}

}  // namespace jos::screen::details
