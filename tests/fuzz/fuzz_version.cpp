// The version line: empty stays empty; anything else is one line that ends
// in exactly one line feed and holds no carriage return.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jos/core/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view first(reinterpret_cast<const char*>(data), size);
  // What the interpreter's line reader gives: up to and with the first LF.
  const size_t lf = first.find('\n');
  if (lf != std::string_view::npos) first = first.substr(0, lf + 1);
  const std::string line = jos::VersionLine(first);
  if (first.empty() != line.empty()) std::abort();
  if (line.empty()) return 0;
  if (line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
  if (line.find('\r') != std::string::npos) std::abort();
  return 0;
}
