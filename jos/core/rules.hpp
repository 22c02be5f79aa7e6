// The screen's rules as plain C++: the media kind and the request address.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace jos {

// The path segment for a media kind: "tv" for "tv" and "series", "movie"
// for everything else (exact, case-sensitive).
std::string_view MediaKind(std::string_view movie_or_series);

// Percent-encodes everything but the unreserved characters. As a path
// segment, "." and ".." are encoded too, so they cannot climb the path.
std::string EncodeSegment(std::string_view text);
std::string EncodeQueryValue(std::string_view text);

// base + "/" + what + "/" + id + "/similar?api_key=" + key, with exactly one
// "/" between the base and the path whether or not the base ends in one
// (or several), with the id encoded
// as one path segment and the key as one query value, and "&language=" +
// language after it when a language is given (a language tag, see
// IsLanguageTag). For a digits-only id and an alphanumeric key nothing is
// changed.
std::string SimilarAddress(std::string_view base, std::string_view what, std::string_view id,
                           std::string_view key, std::string_view language = {});
// The same address without the key: for a request that carries its
// credential in a header. A language given is then the query's only
// parameter ("?language=" + language).
std::string SimilarPath(std::string_view base, std::string_view what, std::string_view id,
                        std::string_view language = {});

// A language in TMDB's form: two lower-case letters (ISO 639-1), optionally
// "-" and two upper-case letters (ISO 3166-1): "de", "de-DE", "pt-BR".
bool IsLanguageTag(std::string_view text);

// The language setting's word for the box's own menu language.
inline constexpr std::string_view kAutoLanguage = "auto";

// The values the language setting knows: "" (no language), kAutoLanguage
// and a language tag. Nothing else may go into an address.
bool IsLanguageSetting(std::string_view value);

// The language tag of a host's menu language: two lower-case letters, "_"
// and two upper-case ones ("de_DE") become "de-DE"; the host's English,
// "en_EN" (EN is no country), becomes "en-US"; any other code whose country
// part is no country ("sr_YU", "ku_KU") becomes the language alone. "" for
// any other form.
std::string TagOfMenuLanguage(std::string_view menu_language);

// A TMDB API read-access token rather than an API key: a JSON web token,
// three non-empty base64url parts joined by ".", the first beginning "eyJ"
// (the encoding of '{"'). It is sent as "Authorization: Bearer <token>".
bool IsReadAccessToken(std::string_view key);

// A list line's title, when it is all ASCII: its code units written as
// bytes to out (which has room for n). False when a unit is not ASCII; out
// is then left partly written.
template <class Unit>
bool NarrowAscii(const Unit* units, size_t n, char* out) {
  for (size_t i = 0; i < n; ++i) {
    if (units[i] >= 0x80 || units[i] < 0) return false;
    out[i] = static_cast<char>(units[i]);
  }
  return true;
}

}  // namespace jos
