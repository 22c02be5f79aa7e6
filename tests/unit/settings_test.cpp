/*
 * Checks how settings are read from the text of a configuration file, and how the key is kept out
 * of the lines shown to a user. Tables of cases drive most tests: a struct holds the input and the
 * expected result, and a parameterized test runs once for each row. The reader tests push the
 * file's text through one shared helper, which feeds a reader line by line, and then query the
 * reader for what the last matching line left behind. The masking, warning, version and path tests
 * call plain functions and compare whole strings, so a change in wording also fails them.
 */
#include "jos/core/settings.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace jos {
namespace {

// Feeds a file's text line by line, line ends kept, as iterating a file does.
template <typename Reader>
Reader Read(const std::string& file) {
  // Reader must be default constructible and have a Feed that accepts a std::string_view. An empty
  // file never enters the loop, so its cases check the state of a reader that was fed nothing.
  Reader reader;
  size_t from = 0;
  while (from < file.size()) {
    size_t end = file.find('\n', from);
    // A find without a match returns npos, and adding 1 to that would wrap to 0 and send the loop
    // back to the start, so the last line without a line end is cut at file.size() instead. For
    // "x=1\ntmdb=tail" the first round finds the line feed at 3 and feeds 0 to 4, the second finds
    // none and feeds 4 to 13.
    end = end == std::string::npos ? file.size() : end + 1;
    // The line feed stays in the piece, and so does a carriage return before it. Removing both is
    // left to the reader, which the CrLf cases rely on.
    reader.Feed(std::string_view(file).substr(from, end - from));
    from = end;
  }
  return reader;
}

// The result is a std::string of its own, so it stays valid after the temporary reader is gone at
// the end of the statement.
std::string KeyOf(const std::string& file) { return Read<KeyReader>(file).Key(); }

struct KeyCase {
  // Becomes the last part of the test's name through the lambda at the end of the suite, so
  // GoogleTest needs it to be unique there, not empty, and made of letters, digits or underscores.
  const char* name;
  std::string file;
  std::string key;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failure would show the raw bytes of the case instead of its name.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyRule : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyRule, ReadsTheKey) { EXPECT_EQ(KeyOf(GetParam().file), GetParam().key); }

// A line counts when its name starts with small "tmdb" in the first column, so "tmdb_api_key = k1"
// gives "k1". The value runs to the next "=" or the line's end and is then trimmed: "tmdb=abc=def"
// gives "abc", and "tmdb=a\rtmdb=b" gives "a\rtmdb" because a carriage return alone starts no new
// line. Later counting lines replace earlier ones even with an empty value, while lines that don't
// count leave the key as it was.
INSTANTIATE_TEST_SUITE_P(
    ConfigurationFiles, KeyRule,
    testing::Values(
        KeyCase{"Plain", "tmdb=abc123\n", "abc123"},
        KeyCase{"CrLfRemoved", "tmdb=abc123\r\n", "abc123"},
        KeyCase{"BlanksAroundValueRemoved", "tmdb =  abc123 \t\n", "abc123"},
        KeyCase{"SecondEqualsEndsValue", "tmdb=abc=def\n", "abc"},
        KeyCase{"LastCountingLineWins", "tmdb=first\nother=x\ntmdb=second\n", "second"},
        KeyCase{"LaterEmptyValueEmptiesKey", "tmdb=first\ntmdb=\n", ""},
        KeyCase{"LeadingBlankIgnored", " tmdb=nope\n", ""},
        KeyCase{"CapitalsIgnored", "TMDB=nope\nTmdb=nope\n", ""},
        KeyCase{"CommentIgnored", "#tmdb=nope\n", ""},
        KeyCase{"NoEqualsIgnored", "tmdb abc\n", ""},
        KeyCase{"LongerKeyNameCounts", "tmdb_api_key = k1\n", "k1"},
        KeyCase{"LastLineWithoutLineEnd", "x=1\ntmdb=tail", "tail"},
        KeyCase{"EmptyFile", "", ""},
        KeyCase{"OnlyOtherKeys", "omdb=zzz\napi=yyy\n", ""},
        KeyCase{"InnerBlanksKept", "tmdb= a b \n", "a b"},
        KeyCase{"AllWhiteSpaceKinds", "tmdb=\v\f\t key\r\n", "key"},
        KeyCase{"CarriageReturnAloneIsNoLineBreak", "tmdb=a\rtmdb=b\n", "a\rtmdb"}),
    [](const testing::TestParamInfo<KeyCase>& param) { return param.param.name; });

// Background lines are never key lines, and a tmdb line keeps its rule
// beside them.
TEST(KeyRuleBesideBackground, BackgroundLinesAreNoKeyLines) {
  // "background=tmdb=x" holds "tmdb=" only inside its value, and the key must stay "k". This
  // guards against a search for the name anywhere in the line.
  EXPECT_EQ(KeyOf("tmdb=k\nbackground=tmdb=x\nbackground=1\n"), "k");
  EXPECT_EQ(KeyOf("background=on\ntmdb=k=background\n"), "k");
  // Only the start of the name matters for the key, so a name that goes on with "background" is
  // still a key line and gives "k2".
  EXPECT_EQ(KeyOf("tmdbbackground= k2 \n"), "k2");
  EXPECT_EQ(KeyOf("tmdb = k\nbackground = tmdb=x\nlanguage = tmdb=y\n"), "k");
}

struct BackgroundCase {
  const char* name;
  std::string file;
  // No row sets both flags. A value outside the known words gives on false and unknown true, while
  // a missing line or an empty value gives false for both.
  bool on;
  bool unknown;
  // The value as written in the file, trimmed but with its capitals kept: "TrUe" switches the
  // setting on and is still reported as "TrUe".
  std::string value;
};

void PrintTo(const BackgroundCase& c, std::ostream* os) { *os << c.name; }

class BackgroundRule : public testing::TestWithParam<BackgroundCase> {};

// One reader is fed once and asked three things. EXPECT rather than ASSERT lets one run report
// each answer that differs.
TEST_P(BackgroundRule, ReadsTheLastBackgroundLine) {
  const BackgroundReader reader = Read<BackgroundReader>(GetParam().file);
  EXPECT_EQ(reader.On(), GetParam().on);
  EXPECT_EQ(reader.Unknown(), GetParam().unknown);
  EXPECT_EQ(reader.Value(), GetParam().value);
}

// Two rules differ from the key's line. The name must match in full, with only blanks or tabs
// allowed before the "=", so "background_mode=on" is ignored where a longer key name would count.
// The value also keeps further "=" signs, so "background=on=1" is the unknown value "on=1" and not
// "on". The last line decides alone: an unknown word followed by "yes" ends as on with unknown
// cleared.
INSTANTIATE_TEST_SUITE_P(
    ConfigurationFiles, BackgroundRule,
    testing::Values(
        BackgroundCase{"NoLine", "tmdb_api=k\n", false, false, ""},
        BackgroundCase{"EmptyFile", "", false, false, ""},
        BackgroundCase{"One", "background=1\n", true, false, "1"},
        BackgroundCase{"Yes", "background=yes\n", true, false, "yes"},
        BackgroundCase{"True", "background=true\n", true, false, "true"},
        BackgroundCase{"On", "background=on\n", true, false, "on"},
        BackgroundCase{"AnyCase", "background=TrUe\r\n", true, false, "TrUe"},
        BackgroundCase{"CapitalOn", "background=ON", true, false, "ON"},
        BackgroundCase{"Zero", "background=0\n", false, false, "0"},
        BackgroundCase{"No", "background=NO\n", false, false, "NO"},
        BackgroundCase{"False", "background=False\n", false, false, "False"},
        BackgroundCase{"Off", "background=off\n", false, false, "off"},
        BackgroundCase{"EmptyValue", "background=\n", false, false, ""},
        BackgroundCase{"BlankValue", "background= \t\r\n", false, false, ""},
        BackgroundCase{"BlanksAroundValueTrimmed", "background= \tyes \r\n", true, false, "yes"},
        BackgroundCase{"UnknownWord", "background=maybe\n", false, true, "maybe"},
        BackgroundCase{"OtherNumber", "background=2\n", false, true, "2"},
        BackgroundCase{"WordsInsideAValue", "background=yes please\n", false, true, "yes please"},
        BackgroundCase{"EqualsInsideTheValueKept", "background=on=1\n", false, true, "on=1"},
        BackgroundCase{"NonAsciiNotFolded", "background=\xc3\x96N\n", false, true, "\xc3\x96N"},
        BackgroundCase{"LastLineWins", "background=1\nbackground=off\n", false, false, "off"},
        BackgroundCase{"LastLineWinsOverUnknown", "background=what\nbackground=yes\n", true, false, "yes"},
        BackgroundCase{"LaterEmptyLineTurnsItOff", "background=on\nbackground=\n", false, false, ""},
        BackgroundCase{"LeadingBlankIgnored", " background=on\n", false, false, ""},
        BackgroundCase{"CapitalsInTheNameIgnored", "Background=on\nBACKGROUND=on\n", false, false, ""},
        BackgroundCase{"CommentIgnored", "#background=on\n", false, false, ""},
        // Written like the key's line: blanks or tabs between the name and the "=".
        BackgroundCase{"BlankBeforeEqualsCounts", "background =on\n", true, false, "on"},
        BackgroundCase{"BlanksAroundEqualsCount", "background = on\n", true, false, "on"},
        BackgroundCase{"TabsAndBlanksBeforeEqualsCount", "background \t =\tyes\r\n", true, false, "yes"},
        BackgroundCase{"BlanksBeforeEqualsLastLineWins", "background = on\nbackground =off\n", false, false, "off"},
        BackgroundCase{"BlanksBeforeAnUnknownValue", "background = maybe\n", false, true, "maybe"},
        BackgroundCase{"BlanksAndCapitalsIgnored", "Background = on\nBACKGROUND =on\n", false, false, ""},
        BackgroundCase{"LeadingBlankAndBlanksIgnored", " background = on\n\tbackground=on\n", false, false, ""},
        BackgroundCase{"LongerNameAndBlanksIgnored", "backgrounds = on\nbackground_mode = on\n", false, false, ""},
        BackgroundCase{"OtherCharacterBeforeEqualsIgnored", "background\r=on\nbackground:=on\n", false, false, ""},
        BackgroundCase{"NameAloneIgnored", "background  \nbackground", false, false, ""},
        BackgroundCase{"LongerNameIgnored", "background_mode=on\n", false, false, ""},
        BackgroundCase{"NoEqualsIgnored", "background on\n", false, false, ""},
        BackgroundCase{"KeyLinesIgnored", "tmdb=1\ntmdb_background=on\n", false, false, ""},
        BackgroundCase{"BesideTheKey", "tmdb_api=k\nbackground=yes\ntmdb_api=k2\n", true, false, "yes"}),
    [](const testing::TestParamInfo<BackgroundCase>& param) { return param.param.name; });

// The details line reads as the background line does, with a name of its own.
struct DetailsLineCase {
  const char* name;
  std::string file;
  // As in the background cases, no row has both flags set. The value's text isn't part of these
  // cases; only the two flags are compared.
  bool on;
  bool unknown;
};

void PrintTo(const DetailsLineCase& c, std::ostream* os) { *os << c.name; }

class DetailsLineRule : public testing::TestWithParam<DetailsLineCase> {};

TEST_P(DetailsLineRule, ReadsTheLastDetailsLine) {
  const DetailsReader reader = Read<DetailsReader>(GetParam().file);
  EXPECT_EQ(reader.On(), GetParam().on);
  EXPECT_EQ(reader.Unknown(), GetParam().unknown);
}

// The NotTheBackgroundLine and BackgroundNotTheDetailsLine rows keep the two settings apart:
// "background=on" must not switch details on, and "background=off" after "details=on" must not
// switch them off.
INSTANTIATE_TEST_SUITE_P(
    ConfigurationFiles, DetailsLineRule,
    testing::Values(DetailsLineCase{"NoLine", "tmdb_api=k\nbackground=on\n", false, false},
                    DetailsLineCase{"On", "details=on\n", true, false},
                    DetailsLineCase{"AnyCaseYes", "details=YeS\r\n", true, false},
                    DetailsLineCase{"One", "details=1", true, false},
                    DetailsLineCase{"True", "details=true\n", true, false},
                    DetailsLineCase{"Off", "details=off\n", false, false},
                    DetailsLineCase{"Zero", "details=0\n", false, false},
                    DetailsLineCase{"No", "details=no\n", false, false},
                    DetailsLineCase{"FalseAnyCase", "details=FALSE\n", false, false},
                    DetailsLineCase{"Unknown", "details=2\n", false, true},
                    DetailsLineCase{"LastWins", "details=on\ndetails=off\n", false, false},
                    DetailsLineCase{"NotTheBackgroundLine", "background=on\n", false, false},
                    DetailsLineCase{"BackgroundNotTheDetailsLine", "details=on\nbackground=off\n", true, false},
                    DetailsLineCase{"LeadingBlankIgnored", " details=on\n", false, false},
                    DetailsLineCase{"LongerNameIgnored", "details_mode=on\n", false, false}),
    [](const testing::TestParamInfo<DetailsLineCase>& param) { return param.param.name; });

// The value is the 27 characters of the key plus "!", so 27 asterisks and the "!" are expected.
// This shows that only the key's part of the value is hidden and the rest remains readable.
TEST(DetailsWarningLine, NamesTheSettingAndMasksTheKey) {
  EXPECT_EQ(DetailsWarning("k3yForTests0123456789abcdef!", "/box/cfg.cfg", "k3yForTests0123456789abcdef"),
            "Vidrel - details: the value \"***************************!\" in /box/cfg.cfg is none of 1, yes, "
            "true, on, 0, no, false, off: the details of the highlighted line stay off\n");
}

struct WarningCase {
  const char* name;
  std::string value;
  // Empty stands for a configuration without a key, where nothing is to be masked.
  std::string key;
  std::string shown;  // the value as the line shows it
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

class BackgroundWarningLine : public testing::TestWithParam<WarningCase> {};

TEST_P(BackgroundWarningLine, NamesTheSettingTheValueAndTheFile) {
  const std::string line = BackgroundWarning(GetParam().value, "/box/cfg.cfg", GetParam().key);
  // The comparison covers the whole line, including the single line feed at its end, so the list
  // of accepted words and the closing statement are fixed here too.
  EXPECT_EQ(line, "Vidrel - background: the value \"" + GetParam().shown +
                      "\" in /box/cfg.cfg is none of 1, yes, true, on, 0, no, false, off: "
                      "background retrieval stays off\n");
  // An empty string is found at position 0 of every string, so without this condition the NoKey
  // and LineBreaksBecomeBlanks rows would fail although nothing leaked.
  if (!GetParam().key.empty()) {
    EXPECT_EQ(line.find(GetParam().key), std::string::npos) << line;
  }
}

// The key is masked in its percent-encoded form as well: "s3%20cr3t!" with the key "s3 cr3t" gives
// nine asterisks, one for each encoded character, and then "!". With the key "*y" an asterisk
// would itself be part of the key, so "x*y" becomes "x!!". A carriage return in the value turns
// into a blank, which keeps the warning on one line.
INSTANTIATE_TEST_SUITE_P(
    Values, BackgroundWarningLine,
    testing::Values(
        WarningCase{"Plain", "maybe", "k3yForTests0123456789abcdef", "maybe"},
        WarningCase{"NoKey", "maybe", "", "maybe"},
        WarningCase{"LongKeyMasked", "k3yForTests0123456789abcdef", "k3yForTests0123456789abcdef",
                    std::string(27, '*')},
        WarningCase{"LongKeyEncodedMasked", "s3%20cr3t!", "s3 cr3t", "*********!"},
        // Masked even when short: the value holds little else.
        WarningCase{"ShortKeyMaskedInTheValue", "1abc2", "abc", "1***2"},
        WarningCase{"MaskAvoidsTheKeysCharacters", "x*y", "*y", "x!!"},
        WarningCase{"LineBreaksBecomeBlanks", "a\rb", "", "a b"}),
    [](const testing::TestParamInfo<WarningCase>& param) { return param.param.name; });

struct LanguageCase {
  const char* name;
  std::string file;
  // Empty both when no line sets a language and when the last one is refused; only the flag below
  // tells the two apart.
  std::string language;  // what the setting takes from it
  bool unknown;
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class LanguageRule : public testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageRule, ReadsTheLastLanguageLine) {
  const LanguageReader reader = Read<LanguageReader>(GetParam().file);
  EXPECT_EQ(reader.Language(), GetParam().language);
  EXPECT_EQ(reader.Unknown(), GetParam().unknown);
}

// Accepted values here are two small letters, the same with a hyphen and two capitals, or "auto"
// in small letters. Capitals are not corrected, so "DE" and "de-de" are unknown. An unknown last
// line does not fall back to an earlier good one: "language=fr" followed by "language=French"
// gives an empty language. A value such as "de&api_key=x" is refused whole rather than cut at the
// "&".
INSTANTIATE_TEST_SUITE_P(
    ConfigurationFiles, LanguageRule,
    testing::Values(LanguageCase{"NoLine", "tmdb_api=k\nbackground=on\n", "", false},
                    LanguageCase{"EmptyValue", "language=\n", "", false},
                    LanguageCase{"Language", "language=de\n", "de", false},
                    LanguageCase{"LanguageAndCountry", "language=pt-BR\r\n", "pt-BR", false},
                    LanguageCase{"Trimmed", "language= \tde-DE \n", "de-DE", false},
                    LanguageCase{"Auto", "language=auto", "auto", false},
                    LanguageCase{"LastLineWins", "language=fr\nlanguage=de\n", "de", false},
                    LanguageCase{"LastLineWinsOverUnknown", "language=xx_YY\nlanguage=fr\n", "fr", false},
                    LanguageCase{"UnknownLastLine", "language=fr\nlanguage=French\n", "", true},
                    LanguageCase{"HostForm", "language=de_DE\n", "", true},
                    LanguageCase{"CapitalLanguage", "language=DE\n", "", true},
                    LanguageCase{"SmallCountry", "language=de-de\n", "", true},
                    LanguageCase{"AutoInCapitals", "language=AUTO\n", "", true},
                    LanguageCase{"QueryInsideTheValue", "language=de&api_key=x\n", "", true},
                    LanguageCase{"BlankInsideTheValue", "language=de DE\n", "", true},
                    LanguageCase{"NameInCapitalsIgnored", "Language=de\n", "", false},
                    LanguageCase{"LeadingBlankIgnored", " language=de\n", "", false},
                    LanguageCase{"LongerNameIgnored", "languages=de\n", "", false},
                    LanguageCase{"BlanksAroundEqualsCount", "language = de\n", "de", false},
                    LanguageCase{"TabBeforeEqualsCounts", "language\t= pt-BR\r\n", "pt-BR", false},
                    LanguageCase{"BlanksBeforeAnUnknownValue", "language = German\n", "", true},
                    LanguageCase{"BlanksAndCapitalsIgnored", "Language = de\n", "", false},
                    LanguageCase{"LeadingBlankAndBlanksIgnored", " language = de\n", "", false},
                    LanguageCase{"LongerNameAndBlanksIgnored", "languages = de\n", "", false}),
    [](const testing::TestParamInfo<LanguageCase>& param) { return param.param.name; });

// Two replacements meet in one value: the carriage return after "de" becomes a blank, and the 27
// characters of the key after it become 27 asterisks.
TEST(LanguageWarning, NamesTheSettingTheValueAndTheFileWithTheKeyMasked) {
  EXPECT_EQ(LanguageWarning("de\rk3yForTests0123456789abcdef", "/box/cfg.cfg", "k3yForTests0123456789abcdef"),
            "Vidrel - language: the value \"de " + std::string(27, '*') +
                "\" in /box/cfg.cfg is neither a language tag such as de or pt-BR nor auto: the titles come in "
                "TMDB's default language\n");
}

TEST(MaskKey, SharesNoCharacterWithTheKey) {
  // The keys range from ones without an asterisk to ones that contain it, alone or along with "!"
  // and the characters after it, so a fixed mask character can't pass. The loop variable is a
  // std::string because the list holds plain literals, which have no size() or find().
  for (const std::string key : {"abc123", "a*b*c", "*", "!*\"#$%&'", "x"}) {
    const std::string mask = MaskKey(key);
    EXPECT_EQ(mask.size(), key.size()) << key;
    // A mask that shared a character with the key could form part of the key again together with
    // the text next to it.
    for (char c : mask) EXPECT_EQ(key.find(c), std::string::npos) << key << " masked as " << mask;
  }
}

TEST(MaskKey, EmptyForEmptyKey) { EXPECT_EQ(MaskKey(""), ""); }

TEST(MaskKey, EmptyWhenEveryPrintableCharacterIsInTheKey) {
  std::string key;
  // The loop covers the 94 printable ASCII characters without the blank. It ends safely even where
  // char is signed, since the value after '~' is 127 and still fits.
  for (char c = '!'; c <= '~'; ++c) key += c;
  // With no character left to mask with, the mask is empty, so its length equals the key's only as
  // long as some printable character is free.
  EXPECT_EQ(MaskKey(key), "");
}

TEST(Redact, ReplacesEveryOccurrence) {
  EXPECT_EQ(Redact("url ?api_key=s3cr3t&x=s3cr3t.", "s3cr3t"), "url ?api_key=******&x=******.");
  EXPECT_EQ(Redact("no secret here", "s3cr3t"), "no secret here");
  // An empty key matches at every position, so it has to be treated as nothing to replace and the
  // text returned unchanged.
  EXPECT_EQ(Redact("anything", ""), "anything");
}

TEST(Redact, LeavesNoOverlappingOccurrence) {
  // "aa" occurs at four overlapping positions in "aaaaa". Replacing from left to right covers the
  // first four characters and leaves a single "a", which no longer holds the key. The test only
  // demands that no "aa" remains, not a certain output.
  const std::string out = Redact("aaaaa", "aa");
  EXPECT_EQ(out.find("aa"), std::string::npos) << out;
}

struct RedactCase {
  const char* name;
  // The key comes before the text here, while RedactKey takes the text first. Both are strings, so
  // swapping them in a row would still compile.
  std::string key;
  std::string text;
  std::string redacted;
};

// This suite passes no naming function, so its tests are numbered from 0 and the case's name shows
// only through this function.
void PrintTo(const RedactCase& c, std::ostream* os) { *os << c.name; }

class KeyRedaction : public testing::TestWithParam<RedactCase> {};

// For the short key "a b", both "api_key=a%20b" and "api_key=a b" are masked, with five and three
// asterisks, while the "a b" after the comma stays. The value must begin with the key:
// "api_key=xab" is left alone for the key "ab". The rows treat keys of up to three characters as
// short and keys of six or more as long, the latter being masked anywhere in either form.
TEST_P(KeyRedaction, MasksTheKeyWhereItCanBeTold) {
  EXPECT_EQ(RedactKey(GetParam().text, GetParam().key), GetParam().redacted);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyRedaction,
    testing::Values(
        // A short key is masked only as the address's api_key value, so the
        // rest of a diagnostic line stays readable.
        RedactCase{"OneCharacterKeyInTheAddressOnly", "e",
                   "jos.VidrelJos.ParsirajPodatke: ValueError: unknown url type: 'movie/550/similar?api_key=e'",
                   "jos.VidrelJos.ParsirajPodatke: ValueError: unknown url type: 'movie/550/similar?api_key=*'"},
        RedactCase{"ShortKeyPercentEncoded", "a b", "x?api_key=a%20b&api_key=a b, a b", "x?api_key=*****&api_key=***, a b"},
        RedactCase{"ShortKeyAfterAnotherValueIsLeft", "ab", "api_key=xab ab", "api_key=xab ab"},
        RedactCase{"LongKeyAnywhere", "s3cr3t", "url ?api_key=s3cr3t&x=s3cr3t.", "url ?api_key=******&x=******."},
        RedactCase{"LongKeyEncodedAnywhere", "s3 cr3t", "said s3%20cr3t and s3 cr3t",
                   "said ********* and *******"},
        RedactCase{"EmptyKey", "", "api_key=&x", "api_key=&x"}));

struct VersionCase {
  const char* name;
  std::string line;
  std::string version;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class VersionRule : public testing::TestWithParam<VersionCase> {};

// The text is cut at its first carriage return or line feed and one line feed is added, so
// "2.4\r\n" and "2.4\rrest" both give "2.4\n". Blanks are not trimmed. Empty input is the
// exception to the test's name: it stays empty, whereas a lone "\n" stays a line feed.
TEST_P(VersionRule, EndsWithOneLineFeed) { EXPECT_EQ(VersionLine(GetParam().line), GetParam().version); }

INSTANTIATE_TEST_SUITE_P(
    FirstLines, VersionRule,
    testing::Values(VersionCase{"LineFeedKept", "2.4\n", "2.4\n"},
                    VersionCase{"NoLineEndGetsOne", "2.4", "2.4\n"},
                    VersionCase{"CrLfBecomesLineFeed", "2.4\r\n", "2.4\n"},
                    VersionCase{"CarriageReturnBecomesLineFeed", "2.4\r", "2.4\n"},
                    VersionCase{"BlanksKept", " 2.4 beta \n", " 2.4 beta \n"},
                    VersionCase{"Empty", "", ""},
                    VersionCase{"EmptyFirstLine", "\n", "\n"},
                    VersionCase{"OnlyTheFirstLine", "2.4\rrest", "2.4\n"}),
    [](const testing::TestParamInfo<VersionCase>& param) { return param.param.name; });

TEST(UnderRoot, MovesAbsolutePathsUnderTheRoot) {
  // An empty root leaves the path as it is. Otherwise the root is put in front and its trailing
  // slashes are dropped, so "/srv/box//" and "/etc/x" join with a single slash.
  EXPECT_EQ(UnderRoot("", "/tmp/vidrel/cover.jpg"), "/tmp/vidrel/cover.jpg");
  EXPECT_EQ(UnderRoot("/srv/box", "/tmp/vidrel/cover.jpg"), "/srv/box/tmp/vidrel/cover.jpg");
  EXPECT_EQ(UnderRoot("/srv/box//", "/etc/x"), "/srv/box/etc/x");
}

}  // namespace
}  // namespace jos
