#include "jos/core/settings.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace jos {
namespace {

// Feeds a file's text line by line, line ends kept, as iterating a file does.
std::string KeyOf(const std::string& file) {
  KeyReader reader;
  size_t from = 0;
  while (from < file.size()) {
    size_t end = file.find('\n', from);
    end = end == std::string::npos ? file.size() : end + 1;
    reader.Feed(std::string_view(file).substr(from, end - from));
    from = end;
  }
  return reader.Key();
}

struct KeyCase {
  const char* name;
  std::string file;
  std::string key;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyRule : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyRule, ReadsTheKey) { EXPECT_EQ(KeyOf(GetParam().file), GetParam().key); }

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

TEST(MaskKey, SharesNoCharacterWithTheKey) {
  for (const std::string key : {"abc123", "a*b*c", "*", "!*\"#$%&'", "x"}) {
    const std::string mask = MaskKey(key);
    EXPECT_EQ(mask.size(), key.size()) << key;
    for (char c : mask) EXPECT_EQ(key.find(c), std::string::npos) << key << " masked as " << mask;
  }
}

TEST(MaskKey, EmptyForEmptyKey) { EXPECT_EQ(MaskKey(""), ""); }

TEST(MaskKey, EmptyWhenEveryPrintableCharacterIsInTheKey) {
  std::string key;
  for (char c = '!'; c <= '~'; ++c) key += c;
  EXPECT_EQ(MaskKey(key), "");
}

TEST(Redact, ReplacesEveryOccurrence) {
  EXPECT_EQ(Redact("url ?api_key=s3cr3t&x=s3cr3t.", "s3cr3t"), "url ?api_key=******&x=******.");
  EXPECT_EQ(Redact("no secret here", "s3cr3t"), "no secret here");
  EXPECT_EQ(Redact("anything", ""), "anything");
}

TEST(Redact, LeavesNoOverlappingOccurrence) {
  const std::string out = Redact("aaaaa", "aa");
  EXPECT_EQ(out.find("aa"), std::string::npos) << out;
}

struct RedactCase {
  const char* name;
  std::string key;
  std::string text;
  std::string redacted;
};

void PrintTo(const RedactCase& c, std::ostream* os) { *os << c.name; }

class KeyRedaction : public testing::TestWithParam<RedactCase> {};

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
  EXPECT_EQ(UnderRoot("", "/tmp/vidrel/cover.jpg"), "/tmp/vidrel/cover.jpg");
  EXPECT_EQ(UnderRoot("/srv/box", "/tmp/vidrel/cover.jpg"), "/srv/box/tmp/vidrel/cover.jpg");
  EXPECT_EQ(UnderRoot("/srv/box//", "/etc/x"), "/srv/box/etc/x");
}

}  // namespace
}  // namespace jos
