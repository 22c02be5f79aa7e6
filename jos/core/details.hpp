// The details of a listed title as plain C++: the year, the rating, the
// overview's cut and the text the description shows; and what makes a
// poster path, a poster body and the poster folder's limit.
// Nothing here touches the interpreter, so unit tests and fuzzers reach it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jos {

// The longest overview shown, in characters, before the cut.
inline constexpr size_t kOverviewLimit = 320;
// What follows an overview that was cut: a horizontal ellipsis.
inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
// What joins the year and the rating: a middle dot between blanks.
inline constexpr std::string_view kHeadJoin = " \xC2\xB7 ";

// The year of a release or first-air date: its first four characters when
// they are ASCII digits, else "".
std::string YearOf(std::string_view date);

// The rating as shown, "7.1/10": the average when it is finite and from 0
// to 10 and at least one vote was counted, else "".
std::string RatingOf(double average, bool counted);

// An overview as the description shows it, from UTF-8: every run of white
// space (Unicode's, as the interpreter's isspace knows it) becomes one
// blank, every other control character goes, and a byte that is not UTF-8
// becomes U+FFFD. Past kOverviewLimit characters it is cut at the last
// blank at or before that many (at that many when there is none), and
// kEllipsis follows.
std::string OverviewOf(std::string_view utf8);

// The head line, year and rating joined by kHeadJoin, or the one of them
// that is there; then a line feed and the overview; or the one of the two
// that is there; or "". An empty part counts as missing.
std::string DetailsText(std::string_view year, std::string_view rating, std::string_view overview);

// A poster path the module fetches: "/", 1 to 64 of A-Z a-z 0-9 _ -, and
// ".jpg", ".jpeg" or ".png". Only such a path becomes an address or a file
// name.
bool IsPosterPath(std::string_view path);

// The largest poster body kept.
inline constexpr size_t kPosterBodyLimit = 1024 * 1024;

enum class PosterBody { kImage, kTooLarge, kNotAnImage };

// A body is kept when it has at most kPosterBodyLimit bytes and starts as
// a JPEG (FF D8 FF) or a PNG (89 50 4E 47 0D 0A 1A 0A) does.
PosterBody CheckPosterBody(std::string_view body);

// At most this many posters stay in the folder.
inline constexpr size_t kPostersKept = 64;

struct FolderEntry {
  std::string name;
  long long modified_ns = 0;  // the file's modification time
};

// The names to remove so that at most `keep` entries stay: the oldest by
// modification time (the name breaks a tie, so the choice is the same each
// time).
std::vector<std::string> OldestBeyond(std::vector<FolderEntry> entries, size_t keep);

}  // namespace jos
