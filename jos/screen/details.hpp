// The details of the highlighted line (TMDB_DETAILS, off by default): its
// year, rating and overview in the "description" label, kept up to date by
// a callable in the list's onSelectionChanged, and its poster in the poster
// pane, a rest after each move.
#pragma once

#include <Python.h>

#include <optional>

#include "jos/py/ref.hpp"

namespace jos::screen::details {

// One retrieval's reading of TMDB_DETAILS, made when first asked: a value
// it does not know is told in one line, and the details stay off for that
// screen. Each call of the retrieval (the timer's, the main loop's outcome)
// holds one while it runs.
class RetrievalScope {
 public:
  RetrievalScope();
  ~RetrievalScope();
  RetrievalScope(const RetrievalScope&) = delete;
  RetrievalScope& operator=(const RetrievalScope&) = delete;

  std::optional<bool> on;

 private:
  RetrievalScope* outer_;
};

// Once the retrieval has set the list, the title and the count: with the
// details on, the description shows the highlighted line's details, the
// list's onSelectionChanged keeps it so (one callable per screen), and the
// poster of the highlighted line is shown a rest later.
void Listed(py::Borrowed screen, const py::Ref& data, bool movie);

// Once a failed retrieval has been told: with the details on, the
// description keeps the failure's sentence and how to go back.
void Failed(py::Borrowed screen, const py::Ref& sentence);

}  // namespace jos::screen::details
