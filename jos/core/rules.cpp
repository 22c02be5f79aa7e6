/*
 * Turns loose strings into the parts of a TMDB request and joins them into an address. The
 * functions keep no state, so they can be called in any order. Both address builders send the id
 * and the query values through one percent-encoder, while the base and the path word go in as
 * given. The language checks share one shape test that differs in its separator, "-" for a tag and
 * "_" for a menu language; the builders do not run these checks themselves.
 */
#include "jos/core/rules.hpp"

namespace jos {

std::string_view MediaKind(std::string_view movie_or_series) {
  if (movie_or_series == "tv" || movie_or_series == "series") return "tv";
  return "movie";
}

namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void AppendEscape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

std::string Encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The bytes are read as unsigned: a negative char from UTF-8 text would index outside the hex
  // digits in AppendEscape. The byte 0xC3 comes out as "%C3".
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      AppendEscape(out, c);
    }
  }
  return out;
}

}  // namespace

std::string EncodeSegment(std::string_view text) {
  // Dots are unreserved, so Encode would leave these two segments as they are. ".." becomes
  // "%2E%2E", while "..." needs no escape.
  if (text == "." || text == "..") {
    std::string out;
    for (unsigned char c : text) AppendEscape(out, c);
    return out;
  }
  return Encode(text);
}

std::string EncodeQueryValue(std::string_view text) { return Encode(text); }

std::string SimilarPath(std::string_view base, std::string_view what, std::string_view id,
                        std::string_view language) {
  // "http://host/3" and "http://host/3/" are the same base.
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url;
  // The fixed text takes at most 20 bytes here: two slashes, "/similar" and "?language=". The size
  // is only a hint, since an escaped byte takes three and the string grows as needed.
  url.reserve(base.size() + what.size() + id.size() + language.size() + 29);
  url.append(base).append("/").append(what).append("/").append(EncodeSegment(id)).append("/similar");
  if (!language.empty()) url.append("?language=").append(EncodeQueryValue(language));
  return url;
}

std::string SimilarAddress(std::string_view base, std::string_view what, std::string_view id,
                           std::string_view key, std::string_view language) {
  // The language is held back here: SimilarPath would open the query with it, and "?api_key=" must
  // be what opens it.
  std::string url = SimilarPath(base, what, id);
  url.append("?api_key=").append(EncodeQueryValue(key));
  if (!language.empty()) url.append("&language=").append(EncodeQueryValue(language));
  return url;
}

namespace {

bool Lower(char c) { return c >= 'a' && c <= 'z'; }
bool Upper(char c) { return c >= 'A' && c <= 'Z'; }

// Two lower-case letters, then, when there is more, the separator and two
// upper-case letters.
bool LanguageAndCountry(std::string_view text, char separator, bool country_needed) {
  if (text.size() < 2 || !Lower(text[0]) || !Lower(text[1])) return false;
  if (text.size() == 2) return !country_needed;
  return text.size() == 5 && text[2] == separator && Upper(text[3]) && Upper(text[4]);
}

// Whether cc is a country's code, as ISO 3166-1 assigns them now: a
// withdrawn one (YU) or one never assigned (EN, KU) is not.
bool IsCountry(std::string_view cc) {
  // Each code takes three bytes, its letters and a blank, also at the end of each piece. The
  // search steps by three, so a missing blank would shift every code after it.
  static constexpr std::string_view kCountries =
      "AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ "
      "BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV BW BY BZ "
      "CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ "
      "DE DJ DK DM DO DZ EC EE EG EH ER ES ET FI FJ FK FM FO FR "
      "GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY "
      "HK HM HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE JM JO JP "
      "KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY "
      "MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS MT MU MV MW MX MY MZ "
      "NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PN PR PS PT PW PY QA "
      "RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ "
      "TC TD TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG UM US UY UZ "
      "VA VC VE VG VI VN VU WF WS YE YT ZA ZM ZW ";
  for (size_t at = 0; at + 2 <= kCountries.size(); at += 3) {
    if (kCountries.substr(at, 2) == cc) return true;
  }
  return false;
}

}  // namespace

bool IsLanguageTag(std::string_view text) { return LanguageAndCountry(text, '-', false); }

bool IsLanguageSetting(std::string_view value) {
  return value.empty() || value == kAutoLanguage || IsLanguageTag(value);
}

std::string TagOfMenuLanguage(std::string_view menu_language) {
  // Past this test the text is exactly five characters with "_" at index 2, which the substr and
  // the index below rely on.
  if (!LanguageAndCountry(menu_language, '_', true)) return {};
  // This must come before the country test: EN is not in the list, so "en_EN" would end as plain
  // "en".
  if (menu_language == "en_EN") return "en-US";
  // A country part that is no country (sr_YU, ku_KU): the language alone.
  if (!IsCountry(menu_language.substr(3))) return std::string(menu_language.substr(0, 2));
  std::string tag(menu_language);
  tag[2] = '-';
  return tag;
}

bool IsReadAccessToken(std::string_view key) {
  if (key.substr(0, 3) != "eyJ") return false;
  int parts = 1;
  // The length of the part being read. A dot after an empty part fails at once, and the last part,
  // which no dot ends, is tested at the return. "eyJa.b.c" passes; "eyJa..c" does not. Only the
  // form is checked, nothing is decoded.
  size_t run = 0;
  for (unsigned char c : key) {
    if (c == '.') {
      if (run == 0) return false;
      ++parts;
      run = 0;
      continue;
    }
    const bool base64url = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_';
    if (!base64url) return false;
    ++run;
  }
  return parts == 3 && run > 0;
}

}  // namespace jos
