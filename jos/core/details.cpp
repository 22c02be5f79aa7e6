#include "jos/core/details.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace jos {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One code point read from UTF-8 at `at`: its value and length; a byte that
// does not begin a well-formed sequence (overlong, a surrogate, past
// U+10FFFF, cut short) reads as U+FFFD of length 1.
struct CodePoint {
  char32_t value;
  size_t length;
};

constexpr char32_t kReplacement = 0xFFFD;

CodePoint Decode(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return {kReplacement, 1};
  }
  if (at + length > text.size()) return {kReplacement, 1};
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return {kReplacement, 1};
    value = (value << 6) | (next & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {kReplacement, 1};
  return {value, length};
}

void Encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// White space as the interpreter's str.isspace() knows it.
bool IsWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The control characters (Unicode's category Cc).
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string YearOf(std::string_view date) {
  if (date.size() < 4 || !std::all_of(date.begin(), date.begin() + 4, IsDigit)) return {};
  return std::string(date.substr(0, 4));
}

std::string RatingOf(double average, bool counted) {
  if (!counted || !std::isfinite(average) || average < 0 || average > 10) return {};
  if (average == 0) average = 0;  // -0.0 is shown without its sign
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.1f", average);
  // The C library writes the process's number locale's decimal point (a
  // comma, say): the rating always has a '.'.
  std::string text(shown);
  const size_t point = text.find_first_not_of("0123456789");
  if (point != std::string::npos && point > 0 && point + 1 < text.size()) {
    text = text.substr(0, point) + "." + text.substr(text.size() - 1);
  }
  return text + "/10";
}

std::string OverviewOf(std::string_view utf8) {
  std::string clean;
  clean.reserve(utf8.size());
  // Where each character of the clean text starts, and its blanks.
  size_t characters = 0;
  size_t cut_at = std::string::npos;    // the byte offset where the cut goes
  size_t last_blank = std::string::npos;  // the byte offset of the last blank at or before the limit
  bool in_space = false;
  for (size_t at = 0; at < utf8.size();) {
    const CodePoint c = Decode(utf8, at);
    at += c.length;
    if (IsWhiteSpace(c.value)) {
      in_space = true;
      continue;
    }
    if (IsControl(c.value)) continue;
    if (in_space) {
      // A blank that would begin the text is no place to cut it.
      if (characters <= kOverviewLimit && characters > 0) last_blank = clean.size();
      if (characters == kOverviewLimit) cut_at = clean.size();
      clean += ' ';
      ++characters;
      in_space = false;
    }
    if (characters == kOverviewLimit) cut_at = clean.size();
    Encode(c.value, clean);
    ++characters;
  }
  if (in_space) {
    if (characters <= kOverviewLimit) last_blank = clean.size();
    if (characters == kOverviewLimit) cut_at = clean.size();
    clean += ' ';
    ++characters;
  }
  if (characters <= kOverviewLimit) return clean;
  clean.resize(last_blank != std::string::npos ? last_blank : cut_at);
  clean += kEllipsis;
  return clean;
}

std::string DetailsText(std::string_view year, std::string_view rating, std::string_view overview) {
  std::string head(year);
  if (!year.empty() && !rating.empty()) head += kHeadJoin;
  head += rating;
  if (head.empty()) return std::string(overview);
  if (!overview.empty()) head.append("\n").append(overview);
  return head;
}

bool IsPosterPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view stem = path.substr(1, dot - 1);
  const std::string_view suffix = path.substr(dot);
  if (stem.empty() || stem.size() > 64) return false;
  for (char c : stem) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_' || c == '-';
    if (!ok) return false;
  }
  return suffix == ".jpg" || suffix == ".jpeg" || suffix == ".png";
}

PosterBody CheckPosterBody(std::string_view body) {
  if (body.size() > kPosterBodyLimit) return PosterBody::kTooLarge;
  constexpr std::string_view kJpeg = "\xFF\xD8\xFF";
  constexpr std::string_view kPng = "\x89PNG\r\n\x1A\n";
  if (body.substr(0, kJpeg.size()) == kJpeg || body.substr(0, kPng.size()) == kPng) return PosterBody::kImage;
  return PosterBody::kNotAnImage;
}

std::vector<std::string> OldestBeyond(std::vector<FolderEntry> entries, size_t keep) {
  std::vector<std::string> gone;
  if (entries.size() <= keep) return gone;
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    return a.modified_ns != b.modified_ns ? a.modified_ns < b.modified_ns : a.name < b.name;
  });
  for (size_t i = 0; i < entries.size() - keep; ++i) gone.push_back(std::move(entries[i].name));
  return gone;
}

}  // namespace jos
