// The configuration file's key rule over any file: the key never has white
// space around it, never holds "=", and is the value of the last counting
// line, as a model of the rule written another way finds it.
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

// A model of the rule built another way than the reader: the file is cut
// into lines first, and walked from its last line back; the first line met
// that starts with the four letters t, m, d, b and holds an "=" is the one
// whose value counts. Its value is gathered character by character from
// after that "=" up to the next one, and trimmed by hand at both ends.
std::string Expected(const std::string& file) {
  std::vector<std::string> lines(1);
  for (char c : file) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(c);
    }
  }
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::string& text = *line;
    const bool starts = text.size() >= 4 && text[0] == 't' && text[1] == 'm' && text[2] == 'd' && text[3] == 'b';
    size_t i = 0;
    while (i < text.size() && text[i] != '=') ++i;
    if (!starts || i == text.size()) continue;
    std::string value;
    for (++i; i < text.size() && text[i] != '='; ++i) value.push_back(text[i]);
    size_t begin = 0, end = value.size();
    while (begin < end && IsSpace(value[begin])) ++begin;
    while (end > begin && IsSpace(value[end - 1])) --end;
    return value.substr(begin, end - begin);
  }
  return std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  jos::KeyReader reader;
  size_t start = 0;
  while (start < file.size()) {
    size_t end = file.find('\n', start);
    end = end == std::string_view::npos ? file.size() : end + 1;
    reader.Feed(file.substr(start, end - start));
    start = end;
  }
  const std::string key = reader.Key();
  if (!key.empty() && (IsSpace(key.front()) || IsSpace(key.back()))) std::abort();
  if (key.find('=') != std::string::npos) std::abort();
  if (key != Expected(std::string(file))) std::abort();
  return 0;
}
