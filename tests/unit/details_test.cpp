/*
 * Pins down how a title's details are turned into text (year, rating, overview and the joining of
 * the three) and which poster paths, poster bodies and stored files are accepted or dropped.
 * Except for the two folder tests, the checks are driven by tables: a row is a struct holding a
 * name, the input and the expected result, a TEST_P body makes one comparison, and
 * INSTANTIATE_TEST_SUITE_P feeds it the rows. The row's name becomes part of the test's name, and
 * PrintTo shows it on failure. The tests share constants but no changing state, so they can run in
 * any order or alone.
 */
#include "jos/core/details.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace jos {
namespace {

// One row for a function from text to text, used by both the Year and the Overview suites. The
// strings are std::string so that a row can hold a NUL byte when its length is given.
struct TextCase {
  const char* name;
  std::string in;
  std::string out;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of TextCase.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// gtest accepts only letters, digits and underscores in the name returned here, and the names
// within one instantiation must differ, so a new row needs a name of that form.
std::string CaseName(const testing::TestParamInfo<TextCase>& param) { return param.param.name; }

class Year : public testing::TestWithParam<TextCase> {};

TEST_P(Year, IsTheFirstFourDigits) { EXPECT_EQ(YearOf(GetParam().in), GetParam().out); }

// A year needs four ASCII digits at the very start, otherwise the result is empty. What follows
// them is not looked at: "2024\xff" still gives "2024", while "-199-01-01" fails on its first
// character.
INSTANTIATE_TEST_SUITE_P(
    Dates, Year,
    testing::Values(TextCase{"FullDate", "1995-12-15", "1995"}, TextCase{"YearAlone", "1986", "1986"},
                    TextCase{"Empty", "", ""}, TextCase{"ThreeDigits", "199", ""},
                    TextCase{"LetterInside", "19x5-01-01", ""}, TextCase{"LeadingBlank", " 1995", ""},
                    TextCase{"SignedYear", "-199-01-01", ""},
                    // Arabic-Indic digits are digits to isdigit(), not ASCII ones.
                    TextCase{"OtherScriptsDigits", "\xd9\xa1\xd9\xa9\xd9\xa9\xd9\xa5", ""},
                    TextCase{"DigitsThenAnything", "2024\xff", "2024"}),
    CaseName);

// With counted false no rating is shown, however good the average: 8.0 gives an empty text in the
// NoVotes row.
struct RatingCase {
  const char* name;
  double average;
  bool counted;
  std::string shown;
};

void PrintTo(const RatingCase& c, std::ostream* os) { *os << c.name; }

class Rating : public testing::TestWithParam<RatingCase> {};

TEST_P(Rating, IsShownOnlyInRange) { EXPECT_EQ(RatingOf(GetParam().average, GetParam().counted), GetParam().shown); }

// The range is tested on the average as given, before rounding: 10.01 would print as 10.0 but
// gives nothing. Rounding is that of printf on the binary value: 7.25 is exact, so the tie goes to
// the even digit, 7.2, while the double nearest to 0.05 lies slightly above it and gives 0.1.
// Negative zero counts as in range and must lose its sign. NaN has its own row because comparisons
// with it are false, so a test written as "below 0 or above 10" would let it through.
INSTANTIATE_TEST_SUITE_P(
    Averages, Rating,
    testing::Values(RatingCase{"Plain", 7.1, true, "7.1/10"}, RatingCase{"Rounded", 7.25, true, "7.2/10"},
                    RatingCase{"RoundedUp", 6.96, true, "7.0/10"}, RatingCase{"Zero", 0, true, "0.0/10"},
                    RatingCase{"Ten", 10, true, "10.0/10"}, RatingCase{"AboveTen", 10.01, true, ""},
                    RatingCase{"Negative", -0.5, true, ""}, RatingCase{"NoVotes", 8.0, false, ""},
                    RatingCase{"NotANumber", std::nan(""), true, ""},
                    RatingCase{"Infinite", HUGE_VAL, true, ""}, RatingCase{"NegativeZero", -0.0, true, "0.0/10"},
                    RatingCase{"HalfTenthAsPrintfRoundsIt", 0.05, true, "0.1/10"}),
    [](const testing::TestParamInfo<RatingCase>& param) { return param.param.name; });

// A text of n copies of word joined by blanks.
std::string Words(const std::string& word, size_t n) {
  // The blank goes before each word but the first, so n words of length w give n * w + n - 1
  // characters and no blank at the end.
  std::string text;
  for (size_t i = 0; i < n; ++i) text += (i ? " " : "") + word;
  return text;
}

// Made a std::string so that the expected texts can be built with +.
const std::string kEllipsisText(kEllipsis);

class Overview : public testing::TestWithParam<TextCase> {};

TEST_P(Overview, IsCleanedAndCut) { EXPECT_EQ(OverviewOf(GetParam().in), GetParam().out); }

// Cleaning comes before cutting, and a dropped control character does not split a run of blanks:
// "a \x07 b" gives "a b". Bytes that are not UTF-8 are replaced one by one, so the three bytes of
// an encoded surrogate give three replacement characters. A blank at index 320 is still a place to
// cut; in BlankJustPastTheLimitNotTaken the later blank is at 321, so the cut falls back to the
// one at index 1. Literals such as "\x7f" "b" are split because a hex escape would otherwise
// swallow the next letter as a digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, Overview,
    testing::Values(
        TextCase{"Plain", "A thief meets a cop.", "A thief meets a cop."},
        TextCase{"RunsOfWhiteSpaceBecomeOneBlank", "A\t\tthief\r\n\r\nmeets  a\vcop.", "A thief meets a cop."},
        TextCase{"EdgesBecomeOneBlankEach", "\n\n  Heat  \n", " Heat "},
        TextCase{"UnicodeSpacesAreWhiteSpace", "a\xc2\xa0\xe3\x80\x80" "b\xe2\x80\xa8" "c", "a b c"},
        TextCase{"OtherControlsRemoved", std::string("a\x01\x7f" "b\xc2\x9b" "c\x00" "d", 9), "abcd"},
        TextCase{"ControlBetweenBlanksLeavesOneBlank", "a \x07 b", "a b"},
        TextCase{"NotUtf8BecomesReplacement", "caf\xe9 ok", "caf\xef\xbf\xbd ok"},
        TextCase{"EncodedSurrogateBecomesReplacements", "x\xed\xa0\x80y", "x\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdy"},
        TextCase{"CutShortSequence", "ab\xe2\x80", "ab\xef\xbf\xbd\xef\xbf\xbd"},
        TextCase{"AccentsKept", "L\xc3\xa9on et la Lune", "L\xc3\xa9on et la Lune"},
        // 320 characters exactly stay whole; one more is cut.
        TextCase{"ExactlyTheLimit", std::string(320, 'a'), std::string(320, 'a')},
        TextCase{"NoBlankCutAtTheLimit", std::string(321, 'a'), std::string(320, 'a') + kEllipsisText},
        // 65 words of four letters are 324 characters: the last blank at or
        // before 320 is the one after the 64th word, at 319.
        TextCase{"CutAtTheLastBlank", Words("abcd", 65), Words("abcd", 64) + kEllipsisText},
        TextCase{"BlankRightAtTheLimit", std::string(320, 'a') + " bc", std::string(320, 'a') + kEllipsisText},
        TextCase{"BlankJustPastTheLimitNotTaken", "x " + std::string(319, 'a') + " b", "x" + kEllipsisText},
        // A blank that begins the text is no place to cut: cut at the limit.
        TextCase{"LeadingBlankIsNoCut", "\xe3\x80\x80" + std::string(330, 'a'), " " + std::string(319, 'a') + kEllipsisText},
        // Characters, not bytes: 321 two-byte letters are cut after 320 of them.
        TextCase{"CountsCharacters", [] {
                   // 642 bytes but 321 characters, one more than the limit.
                   std::string s;
                   for (int i = 0; i < 321; ++i) s += "\xc3\xa9";
                   return s;
                 }(),
                 [] {
                   // A limit counted in bytes would stop after 160 of these letters instead of
                   // 320.
                   std::string s;
                   for (int i = 0; i < 320; ++i) s += "\xc3\xa9";
                   // The ellipsis comes on top of the 320 characters and is not counted among
                   // them.
                   return s + std::string(kEllipsis);
                 }()},
        TextCase{"CollapsedBeforeCounting", std::string(300, 'a') + std::string(100, ' ') + "b",
                 std::string(300, 'a') + " b"},
        TextCase{"Empty", "", ""}),
    CaseName);

// The first three strings are passed on as finished parts, an empty one meaning that the part is
// missing; text is the joined result.
struct DetailsCase {
  const char* name;
  std::string year, rating, overview, text;
};

void PrintTo(const DetailsCase& c, std::ostream* os) { *os << c.name; }

class Details : public testing::TestWithParam<DetailsCase> {};

TEST_P(Details, JoinWhatIsThere) {
  EXPECT_EQ(DetailsText(GetParam().year, GetParam().rating, GetParam().overview), GetParam().text);
}

// Separators stand only between parts that are there: the middle dot needs both year and rating,
// and the line feed needs an overview and something before it. HeadAlone therefore ends without a
// line feed.
INSTANTIATE_TEST_SUITE_P(
    Parts, Details,
    testing::Values(DetailsCase{"All", "1995", "7.9/10", "A heist.", "1995 \xc2\xb7 7.9/10\nA heist."},
                    DetailsCase{"YearAndOverview", "1995", "", "A heist.", "1995\nA heist."},
                    DetailsCase{"RatingAndOverview", "", "7.9/10", "A heist.", "7.9/10\nA heist."},
                    DetailsCase{"HeadAlone", "1995", "7.9/10", "", "1995 \xc2\xb7 7.9/10"},
                    DetailsCase{"OverviewAlone", "", "", "A heist.", "A heist."},
                    DetailsCase{"Nothing", "", "", "", ""}),
    [](const testing::TestParamInfo<DetailsCase>& param) { return param.param.name; });

// The path is a std::string so that the Nul row, built with its length of 8, keeps the bytes after
// the NUL; fetched is the verdict expected of IsPosterPath.
struct PathCase {
  const char* name;
  std::string path;
  bool fetched;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class PosterPath : public testing::TestWithParam<PathCase> {};

TEST_P(PosterPath, MatchesTheStrictPattern) { EXPECT_EQ(IsPosterPath(GetParam().path), GetParam().fetched); }

// The accepted form is one slash, a stem of 1 to 64 characters without dots or further slashes,
// and a lower-case .jpg, .jpeg or .png at the very end. LineFeedAfter guards the end, where a
// regular expression's "$" may match before a final line feed.
INSTANTIATE_TEST_SUITE_P(
    Paths, PosterPath,
    testing::Values(PathCase{"Jpg", "/kqjL17yufvn9OVLyXYpvtyrFfak.jpg", true},
                    PathCase{"Jpeg", "/a_b-C.jpeg", true}, PathCase{"Png", "/x.png", true},
                    PathCase{"SixtyFourLong", "/" + std::string(64, 'a') + ".jpg", true},
                    PathCase{"SixtyFiveLong", "/" + std::string(65, 'a') + ".jpg", false},
                    PathCase{"EmptyStem", "/.jpg", false}, PathCase{"NoSlash", "x.jpg", false},
                    PathCase{"Climbs", "/../x.jpg", false}, PathCase{"Subfolder", "/a/b.jpg", false},
                    PathCase{"TwoDots", "/a.b.jpg", false}, PathCase{"CapitalSuffix", "/a.JPG", false},
                    PathCase{"OtherSuffix", "/a.gif", false}, PathCase{"NoSuffix", "/abc", false},
                    PathCase{"Query", "/a.jpg?x=1", false}, PathCase{"Blank", "/a b.jpg", false},
                    PathCase{"Nul", std::string("/a\0b.jpg", 8), false},
                    PathCase{"LineFeedAfter", "/a.jpg\n", false}, PathCase{"NonAscii", "/\xc3\xa9.jpg", false},
                    PathCase{"Empty", "", false}),
    [](const testing::TestParamInfo<PathCase>& param) { return param.param.name; });

struct BodyCase {
  const char* name;
  std::string body;
  PosterBody verdict;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class Body : public testing::TestWithParam<BodyCase> {};

TEST_P(Body, IsKeptOnlyAsASmallImage) { EXPECT_EQ(CheckPosterBody(GetParam().body), GetParam().verdict); }

// The opening bytes of a JPEG file. The size rows subtract their length of 4 from the limit.
const std::string kJpegStart("\xff\xd8\xff\xe0", 4);
// The full eight-byte PNG signature; seven bytes of it are not enough, as PngCutShort shows.
const std::string kPngStart("\x89PNG\r\n\x1a\n", 8);

// The limit is inclusive: 4 + (limit - 4) bytes are kept, and 4 + (limit - 3), one byte more, are
// too large. The start of the body decides whether it is an image, so an error page in HTML is
// turned down.
INSTANTIATE_TEST_SUITE_P(
    Bodies, Body,
    testing::Values(
        BodyCase{"Jpeg", kJpegStart + "rest", PosterBody::kImage},
        BodyCase{"Png", kPngStart + "IHDR", PosterBody::kImage},
        BodyCase{"JpegAtTheLimit", kJpegStart + std::string(kPosterBodyLimit - 4, 'x'), PosterBody::kImage},
        BodyCase{"JpegPastTheLimit", kJpegStart + std::string(kPosterBodyLimit - 3, 'x'), PosterBody::kTooLarge},
        BodyCase{"Html", "<html>404</html>", PosterBody::kNotAnImage},
        BodyCase{"Empty", "", PosterBody::kNotAnImage},
        BodyCase{"JpegCutShort", "\xff\xd8", PosterBody::kNotAnImage},
        BodyCase{"PngCutShort", kPngStart.substr(0, 7), PosterBody::kNotAnImage},
        BodyCase{"Gif", "GIF89a", PosterBody::kNotAnImage}),
    [](const testing::TestParamInfo<BodyCase>& param) { return param.param.name; });

// The number in an entry is its time, smaller being older: p65.jpg has 935 and p64.jpg 936, so
// with 66 entries and a limit of 64 these two go, the oldest first.
TEST(Folder, RemovesTheOldestPastTheLimit) {
  std::vector<FolderEntry> entries;
  for (int i = 0; i < 66; ++i) entries.push_back({"p" + std::to_string(i) + ".jpg", 1000 - i});
  // The two oldest are the last two made.
  EXPECT_EQ(OldestBeyond(entries, 64), (std::vector<std::string>{"p65.jpg", "p64.jpg"}));
  // Exactly as many entries as the limit allows, so nothing may be removed.
  entries.resize(64);
  EXPECT_TRUE(OldestBeyond(entries, 64).empty());
}

// Two of three entries must go. Both have time 5 and are given as b, a, yet come back as a, b, so
// the result does not depend on the order in which a folder is listed.
TEST(Folder, TiesGoByName) {
  EXPECT_EQ(OldestBeyond({{"b.jpg", 5}, {"a.jpg", 5}, {"c.jpg", 9}}, 1),
            (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

}  // namespace
}  // namespace jos
