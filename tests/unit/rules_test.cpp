#include "jos/core/rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace jos {
namespace {

TEST(MediaKind, OnlyExactTvAndSeriesAreTv) {
  struct Case {
    const char* given;
    const char* what;
  } cases[] = {{"movie", "movie"}, {"tv", "tv"},       {"series", "tv"},    {"Movie", "movie"},
               {"TV", "movie"},    {"Tv", "movie"},    {"Series", "movie"}, {"SERIES", "movie"},
               {"MOVIE", "movie"}, {"", "movie"},      {"tv ", "movie"},    {"None", "movie"}};
  for (const Case& c : cases) EXPECT_EQ(MediaKind(c.given), c.what) << '"' << c.given << '"';
}

TEST(SimilarAddress, PlainIdAndKeyAreUnchanged) {
  EXPECT_EQ(SimilarAddress("https://api.themoviedb.org/3/", "movie", "603", "abcDEF123"),
            "https://api.themoviedb.org/3/movie/603/similar?api_key=abcDEF123");
  EXPECT_EQ(SimilarAddress("http://127.0.0.1:8080/3/", "tv", "1399", ""),
            "http://127.0.0.1:8080/3/tv/1399/similar?api_key=");
}

TEST(SimilarAddress, IdCannotChangeThePathNorKeyTheQuery) {
  const std::string url = SimilarAddress("http://h/3/", "movie", "1/../2?x=#", "k&page=2#f");
  EXPECT_EQ(url, "http://h/3/movie/1%2F..%2F2%3Fx%3D%23/similar?api_key=k%26page%3D2%23f");
}

TEST(EncodeSegment, DotSegmentsCannotClimb) {
  EXPECT_EQ(EncodeSegment("."), "%2E");
  EXPECT_EQ(EncodeSegment(".."), "%2E%2E");
  EXPECT_EQ(EncodeSegment("..."), "...");
  EXPECT_EQ(EncodeSegment("a.b"), "a.b");
}

TEST(EncodeQueryValue, EncodesBytesAboveAscii) {
  EXPECT_EQ(EncodeQueryValue("L\xc3\xa9on ~_-."), "L%C3%A9on%20~_-.");
}

}  // namespace
}  // namespace jos
