// The configuration file's key rule over any file: the key never has white
// space around it, never holds "=", and is the value of the last counting
// line, as a model of the rule written another way finds it. The background
// and language lines, read from the same lines, are checked against models
// the same way; a language the reader gives is always one an address may
// carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "jos/core/settings.hpp"

namespace {

bool IsSpace(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
      return true;
    default:
      return false;
  }
}

// The file's lines without their line feeds, a last one too when empty.
std::vector<std::string> Lines(const std::string& file) {
  std::vector<std::string> lines(1);
  for (char c : file) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(c);
    }
  }
  return lines;
}

// The value without white space at either end, trimmed by hand.
std::string Trimmed(const std::string& value) {
  size_t begin = 0, end = value.size();
  while (begin < end && IsSpace(value[begin])) ++begin;
  while (end > begin && IsSpace(value[end - 1])) --end;
  return value.substr(begin, end - begin);
}

// A model of the rule built another way than the reader: the file is cut
// into lines first, and walked from its last line back; the first line met
// that starts with the four letters t, m, d, b and holds an "=" is the one
// whose value counts. Its value is gathered character by character from
// after that "=" up to the next one, and trimmed by hand at both ends.
std::string Expected(const std::string& file) {
  const std::vector<std::string> lines = Lines(file);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::string& text = *line;
    const bool starts = text.size() >= 4 && text[0] == 't' && text[1] == 'm' && text[2] == 'd' && text[3] == 'b';
    size_t i = 0;
    while (i < text.size() && text[i] != '=') ++i;
    if (!starts || i == text.size()) continue;
    std::string value;
    for (++i; i < text.size() && text[i] != '='; ++i) value.push_back(text[i]);
    return Trimmed(value);
  }
  return std::string();
}

// The value of the last line that starts with name ("background") and
// then, after any blanks and tabs, "=": what follows that "=", trimmed; ""
// without such a line.
std::string ExpectedLine(const std::string& file, const std::string& name) {
  const std::vector<std::string> lines = Lines(file);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::string& text = *line;
    if (text.compare(0, name.size(), name) != 0) continue;
    size_t i = name.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && text[i] == '=') return Trimmed(text.substr(i + 1));
  }
  return std::string();
}

// Whether the value is the word in any case, compared letter by letter.
bool Says(const std::string& value, const char* word) {
  size_t i = 0;
  for (; word[i] != 0; ++i) {
    if (i == value.size()) return false;
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != word[i]) return false;
  }
  return i == value.size();
}

// Whether the value is a language TMDB knows the form of, tested by the
// characters' places: "xx" or "xx-YY", x lower-case and Y upper-case ASCII.
bool TagByHand(const std::string& value) {
  static const std::string lower = "abcdefghijklmnopqrstuvwxyz", upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  if (value.size() != 2 && value.size() != 5) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    const std::string& letters = i < 2 ? lower : upper;
    if (i == 2 ? value[i] != '-' : letters.find(value[i]) == std::string::npos) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  jos::KeyReader reader;
  jos::BackgroundReader background;
  jos::LanguageReader language;
  size_t start = 0;
  while (start < file.size()) {
    size_t end = file.find('\n', start);
    end = end == std::string_view::npos ? file.size() : end + 1;
    reader.Feed(file.substr(start, end - start));
    background.Feed(file.substr(start, end - start));
    language.Feed(file.substr(start, end - start));
    start = end;
  }
  const std::string key = reader.Key();
  if (!key.empty() && (IsSpace(key.front()) || IsSpace(key.back()))) std::abort();
  if (key.find('=') != std::string::npos) std::abort();
  if (key != Expected(std::string(file))) std::abort();

  const std::string value = ExpectedLine(std::string(file), "background");
  if (background.Value() != value) std::abort();
  const bool on = Says(value, "1") || Says(value, "yes") || Says(value, "true") || Says(value, "on");
  const bool off = value.empty() || Says(value, "0") || Says(value, "no") || Says(value, "false") || Says(value, "off");
  if (background.On() != on || background.Unknown() != (!on && !off)) std::abort();

  const std::string tongue = ExpectedLine(std::string(file), "language");
  const bool known = tongue.empty() || tongue == "auto" || TagByHand(tongue);
  if (language.Unknown() != !known || language.Language() != (known ? tongue : std::string())) std::abort();
  if (language.Language().find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") !=
      std::string::npos) {
    std::abort();  // nothing else can reach an address
  }
  return 0;
}
