/*
 * Checks how the address of a similar-titles request is put together and how its parts are chosen:
 * the kind of media, the percent-encoded id and key, and the language. SimilarAddress carries the
 * key in the query, while SimilarPath builds the same address without it. Expected addresses are
 * written out in full, so a change in order, slashes or encoding shows up. The tests call the
 * functions directly, share no state and send no request.
 */
#include "jos/core/rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace jos {
namespace {

// The match is exact, case and blanks included, and whatever does not match falls back to "movie",
// the empty text too.
TEST(MediaKind, OnlyExactTvAndSeriesAreTv) {
  struct Case {
    const char* given;
    const char* what;
  } cases[] = {{"movie", "movie"}, {"tv", "tv"},       {"series", "tv"},    {"Movie", "movie"},
               {"TV", "movie"},    {"Tv", "movie"},    {"Series", "movie"}, {"SERIES", "movie"},
               {"MOVIE", "movie"}, {"", "movie"},      {"tv ", "movie"},    {"None", "movie"}};
  // The loop goes on after a failed row, so the given word is added to the message to tell which
  // one it was.
  for (const Case& c : cases) EXPECT_EQ(MediaKind(c.given), c.what) << '"' << c.given << '"';
}

TEST(SimilarAddress, PlainIdAndKeyAreUnchanged) {
  EXPECT_EQ(SimilarAddress("https://api.themoviedb.org/3/", "movie", "603", "abcDEF123"),
            "https://api.themoviedb.org/3/movie/603/similar?api_key=abcDEF123");
  EXPECT_EQ(SimilarAddress("http://127.0.0.1:8080/3/", "tv", "1399", ""),
            "http://127.0.0.1:8080/3/tv/1399/similar?api_key=");
}

// A base written without its last "/" (or with one too many) still gives
// the service's path, never ".../3movie/..." or ".../3//movie/...".
TEST(SimilarAddress, OneSlashBetweenBaseAndPath) {
  struct Case {
    const char* base;
    const char* address;
  };
  const Case cases[] = {
      {"http://h/3/", "http://h/3/movie/550/similar?api_key=k"},
      {"http://h/3", "http://h/3/movie/550/similar?api_key=k"},
      {"http://h/3//", "http://h/3/movie/550/similar?api_key=k"},
      {"http://h:8080", "http://h:8080/movie/550/similar?api_key=k"},
      {"http://h/", "http://h/movie/550/similar?api_key=k"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SimilarAddress(c.base, "movie", "550", "k"), c.address) << c.base;
    // The expected path is the same address cut off before its query. Each row must contain
    // "?api_key=", or erase would throw std::out_of_range.
    std::string path = c.address;
    path.erase(path.find("?api_key="));
    EXPECT_EQ(SimilarPath(c.base, "movie", "550"), path) << c.base;
  }
  // Without a key the language is the first parameter and so follows "?", not "&".
  EXPECT_EQ(SimilarPath("http://h/3", "tv", "1399", "de"), "http://h/3/tv/1399/similar?language=de");
}

// In the id "/" becomes %2F, "?" %3F, "=" %3D and "#" %23, so it stays one path segment; its dots
// stay plain because the segment holds more than dots. In the key "&" becomes %26, which keeps
// "page=2" from turning into a parameter of its own.
TEST(SimilarAddress, IdCannotChangeThePathNorKeyTheQuery) {
  const std::string url = SimilarAddress("http://h/3/", "movie", "1/../2?x=#", "k&page=2#f");
  EXPECT_EQ(url, "http://h/3/movie/1%2F..%2F2%3Fx%3D%23/similar?api_key=k%26page%3D2%23f");
}

// An empty language adds no parameter at all, rather than an empty "language=".
TEST(SimilarAddress, ALanguageGoesAfterTheKeyOrAloneBesideAToken) {
  EXPECT_EQ(SimilarAddress("http://h/3/", "movie", "603", "abc", "de-DE"),
            "http://h/3/movie/603/similar?api_key=abc&language=de-DE");
  EXPECT_EQ(SimilarAddress("http://h/3/", "tv", "1399", "abc", ""), "http://h/3/tv/1399/similar?api_key=abc");
  EXPECT_EQ(SimilarPath("http://h/3/", "movie", "603", "pt-BR"), "http://h/3/movie/603/similar?language=pt-BR");
  EXPECT_EQ(SimilarPath("http://h/3/", "movie", "603"), "http://h/3/movie/603/similar");
}

// A setting is a tag, the empty text or exactly "auto"; the last two are valid settings but not
// tags, so the two functions must disagree on them.
TEST(LanguageSetting, OnlyNothingAutoAndTagsInTmdbsForm) {
  struct Case {
    const char* value;
    bool tag;
    bool setting;
  } cases[] = {{"de", true, true},       {"de-DE", true, true},    {"pt-BR", true, true},  {"", false, true},
               {"auto", false, true},    {"Auto", false, false},   {"DE", false, false},   {"De", false, false},
               {"de-de", false, false},  {"de_DE", false, false},  {"deu", false, false},  {"d", false, false},
               {"de-D", false, false},   {"de-DEU", false, false}, {"de-", false, false},  {" de", false, false},
               {"de\n", false, false},   {"de&x=1", false, false}, {"1e", false, false},   {"\xc3\xa9" "e", false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsLanguageTag(c.value), c.tag) << '"' << c.value << '"';
    EXPECT_EQ(IsLanguageSetting(c.value), c.setting) << '"' << c.value << '"';
  }
}

// Only the exact form xx_YY is converted, and other input gives an empty text, even "de-DE", which
// already has the hyphen. Some codes are not carried over as they are: en_EN becomes en-US, while
// sr_YU and ku_KU keep only the language.
TEST(TagOfMenuLanguage, TheHostsCodeInTmdbsForm) {
  struct Case {
    const char* host;
    const char* tag;
  } cases[] = {{"de_DE", "de-DE"}, {"pt_BR", "pt-BR"}, {"en_EN", "en-US"}, {"en_GB", "en-GB"},
               {"fr_FR", "fr-FR"}, {"sr_YU", "sr"},        {"ku_KU", "ku"},    {"ca_AD", "ca-AD"},
               {"zh_HK", "zh-HK"}, {"", ""},           {"de", ""},         {"de-DE", ""},
               {"DE_de", ""},      {"de_de", ""},      {"de_DE.UTF-8", ""}, {"deu_DE", ""}};
  for (const Case& c : cases) EXPECT_EQ(TagOfMenuLanguage(c.host), c.tag) << '"' << c.host << '"';
}

// URL handling removes a segment that is just "." or "..", which would change the path, so these
// two are encoded whole. Three dots or a dot inside a name have no such meaning and stay.
TEST(EncodeSegment, DotSegmentsCannotClimb) {
  EXPECT_EQ(EncodeSegment("."), "%2E");
  EXPECT_EQ(EncodeSegment(".."), "%2E%2E");
  EXPECT_EQ(EncodeSegment("..."), "...");
  EXPECT_EQ(EncodeSegment("a.b"), "a.b");
}

// Each byte of a UTF-8 letter is encoded by itself, so C3 A9 gives %C3%A9, and a blank becomes %20
// rather than "+".
TEST(EncodeQueryValue, EncodesBytesAboveAscii) {
  EXPECT_EQ(EncodeQueryValue("L\xc3\xa9on ~_-."), "L%C3%A9on%20~_-.");
}

}  // namespace
}  // namespace jos
