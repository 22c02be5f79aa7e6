// What the module asks of the host user interface and of the plugin's
// companion modules. Every host name is a module-level name of jos, looked
// up at the moment of use, so a host (or a test) that rebinds one is heard.
#pragma once

#include <Python.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "jos/host/names.hpp"
#include "jos/py/compat.hpp"
#include "jos/py/ref.hpp"

namespace jos::host {

// A module-level name, looked up at the moment of use: the namespace first,
// then the builtins, as the interpreter's global lookup does.
py::Ref Global(const py::Name& name);

// Writes text to sys.stdout. Without a standard output object it fails with
// RuntimeError "lost sys.stdout", as the interpreter's print does.
void Write(std::string_view text);

// The names the module binds at load, from the host, the interpreter's
// library and the companion modules, in the order the load binds them.
void ImportNames(py::Borrowed globals);

// `from module import name`, with the interpreter's classic import and its
// own ImportError when the module lacks the name.
py::Ref ImportFrom(py::Borrowed globals, const char* module, const char* name);

// fileExists(path), tested for truth.
bool FileExists(const std::string& path);
// LoadPixmap(cached=False, path=path), whatever it returns.
py::Ref LoadPixmap(const std::string& path);
// screen[widget].instance.setPixmap(picture)
void SetPixmap(py::Handle screen, const py::Name& widget, py::Handle picture);

// _(text)
py::Ref Translate(const char* text);

// timer.callback.append(callback)
void AppendCallback(py::Handle timer, py::Handle callback);
// timer.start(ms, True): fires once, ms milliseconds from now.
void StartOnce(py::Handle timer, long ms);

// What kind of failure a retrieval met, for the words the viewer is given.
enum class FetchFailure {
  kOther,         // not the network's: a host call, a setting of the wrong type
  kUnreachable,   // no name, refused, unreachable, reset or closed before a reply
  kTimeout,       // a step's time-out, or the whole bound
  kUnverified,    // a certificate or TLS failure
  kRefusedKey,    // HTTP 401 or 403
  kUnknownTitle,  // HTTP 404
  kBusy,          // HTTP 429
  kHttpStatus,    // any other HTTP error status
  kNotJson,       // a body the caller's JSON reader could not read (never FetchWithin's)
};

// A request ready to go: the job a worker runs, urlopen2(request,
// timeout=TMDB_TIMEOUT) and the whole body read, and the bound, which runs
// from the moment it was prepared: name resolution, connect, TLS,
// redirects and every read together.
struct Pending {
  py::Ref job;
  double seconds = 0;
  std::chrono::steady_clock::time_point deadline;
};

// Reads TMDB_TIMEOUT (a bad value fails here, before any request) and
// urlopen2, and starts the bound.
Pending Prepare(py::Handle request);

// A picture request ready to go: a GET of url within TMDB_TIMEOUT's bound,
// as Prepare makes it, except that the worker reads at most limit + 1
// bytes of the body, so a body past the limit is known for one without
// reading the rest.
Pending PreparePicture(const std::string& url, size_t limit);

// The module's own poster folder (poster.cpp). It is used only when it is
// a directory itself (not a link to one), owned by the process's user and
// writable by no one else; missing, it is made with mode 0700. Every file
// in it is reached by name within the folder opened once per use, never
// through a link.
class PosterFolder {
 public:
  PosterFolder() = default;
  PosterFolder(const PosterFolder&) = delete;
  PosterFolder& operator=(const PosterFolder&) = delete;
  ~PosterFolder();

  // Opens path (making it when missing); false with why saying why it is
  // not used.
  bool Open(const std::string& path, std::string& why);
  // Whether the folder holds name as a regular file with something in it.
  bool Has(const std::string& name) const;
  // Writes body under a temporary name made afresh (O_EXCL, O_NOFOLLOW,
  // mode 0600), renames it to name, so that no partial file is ever seen
  // under that name, and then removes the oldest other posters past
  // kPostersKept, name counted. False with why when it could not be
  // written.
  bool Store(const std::string& name, std::string_view body, std::string& why);
  // Removes name from the folder (never through a link: the entry itself).
  void Remove(const std::string& name);
  // The path of name in the folder, as the host's loader is given it.
  std::string PathOf(const std::string& name) const { return path_ + "/" + name; }

 private:
  void RemoveOldest(const std::string& kept);
  int fd_ = -1;
  std::string path_;
};

// The outcome of a wait that has ended: the whole body; or, failing, the
// request's own error (socket.timeout past the bound) set and thrown, with
// failure saying its kind.
py::Ref Outcome(const Pending& pending, bool in_time, FetchFailure& failure);

// The request handed to a worker (pool.cpp), for either wait. A failure
// to start one is thrown with failure saying its kind: a time-out only
// when every worker the pool may hold is held; no descriptor or no thread
// is the error as it is (kOther).
py::Ref StartRequest(const Pending& pending, FetchFailure& failure);

// The blocking wait (wait.cpp): the request on a worker, the caller waiting
// in poll() with the interpreter's lock released, at most the bound. An
// interrupt reaches the caller at once (the worker is let go, as at the
// bound). Returns the body, or throws as Outcome does.
py::Ref FetchWithin(const Pending& pending, FetchFailure& failure);

// The main loop's wait (notified.cpp): kStarted while it waits, kOver when
// a host call of its set-up already ended it (resume has run). What the
// host offers for it: kNoNotifier when its enigma module has no
// eSocketNotifier, kNoWeakScreen when the screen cannot be held by a weak
// reference.
enum class LoopWait { kStarted, kOver, kNoNotifier, kNoWeakScreen };

// What the main loop's wait hands on once it has ended (the worker's byte,
// or the bound's own timer): Take gives the body or throws, as Outcome
// does; key is the one the request was built with.
class LoopOutcome {
 public:
  virtual py::Ref Take(FetchFailure& failure) = 0;
  virtual const std::string& key() const = 0;

 protected:
  ~LoopOutcome() = default;
};
// Runs on the user-interface thread from the main loop, with the screen
// alive; what it returns goes back to the host's loop (None, or NULL with
// an error that must go on).
using Resume = PyObject* (*)(PyObject* screen, LoopOutcome& outcome);

// Hands the request to a worker and returns at once: the host's main loop
// wakes through an eSocketNotifier on the worker's pipe, and an eTimer of
// the module's own ends the wait at the bound; resume then runs. If the
// screen closes first (a callable in its onClose), the request is let go,
// and nothing later touches the screen or prints anything. The module
// holds the screen by a weak reference alone. Nothing is started unless it
// returns kStarted or kOver. A failure to start is thrown, failure saying
// its kind (as StartRequest's).
LoopWait WaitInLoop(py::Borrowed screen, const Pending& pending, const std::string& key, Resume resume,
                    FetchFailure& failure);

// In a fork's child: the main loop's waits of the parent are forgotten
// (their notifiers and timers stopped, nothing read), before any pipe of
// theirs may be closed.
void ForgetLoopWaitsAfterFork();

// The setting TMDB_BACKGROUND, looked up now: True or False, or an int 0
// or 1. Anything else raises TypeError or ValueError naming it and what it
// holds.
bool Background();

// The setting TMDB_DETAILS, looked up now: True or False, or an int 0 or
// 1. For anything else (or no such name), false, with refused saying what
// it holds (its repr, at most 100 bytes, the key masked).
bool Details(std::string& refused);

// The setting TMDB_LANGUAGE, looked up now: "", "auto" or a language tag
// (IsLanguageSetting). Anything else raises TypeError or ValueError naming
// it and what it holds.
std::string Language();

// The box's menu language as the host gives it ("de_DE"), from
// Components.Language's language.getLanguage(). A host without it fails as
// the import or the call fails; a value that is not text with a TypeError.
std::string MenuLanguage();

// The text the host's message dialog is started with for its kind.
inline constexpr const char* kInformation = "information";

}  // namespace jos::host
