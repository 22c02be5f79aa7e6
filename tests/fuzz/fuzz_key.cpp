// The configuration file's key rule over any file: the key never has white
// space around it, never holds "=", and is the value of the last counting
// line, as a straightforward reading of the rule finds it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jos/core/settings.hpp"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The rule read off plainly: the last line that begins with "tmdb" and holds
// an "=" gives the text between its first and second "=".
std::string Expected(std::string_view file) {
  std::string value;
  size_t start = 0;
  while (start <= file.size()) {
    size_t end = file.find('\n', start);
    std::string_view line = file.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start + 1);
    if (line.substr(0, 4) == "tmdb") {
      size_t first = line.find('=');
      if (first != std::string_view::npos) {
        std::string_view rest = line.substr(first + 1);
        value = std::string(rest.substr(0, rest.find('=')));
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::string(jos::TrimSpace(value));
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
  if (key != Expected(file)) std::abort();
  return 0;
}
