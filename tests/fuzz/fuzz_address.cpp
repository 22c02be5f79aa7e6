// The request address for any id and key: after the base and the kind there
// is exactly one path segment, which decodes to the id, then "/similar", and
// the query is one "api_key" value, which decodes to the key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jos/core/rules.hpp"

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding that accepts only what an encoder of this kind writes.
std::string Decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) std::abort();
      const int high = Hex(text[i + 1]), low = Hex(text[i + 2]);
      if (high < 0 || low < 0) std::abort();
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '.' || c == '_' || c == '~';
      if (!unreserved) std::abort();
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = size == 0 ? 0 : data[0] % size;
  const std::string_view id = input.substr(std::min<size_t>(1, size), split);
  const std::string_view key = input.substr(std::min(1 + split, size));
  const std::string_view base = "https://api.example.org/3/";
  for (std::string_view what : {std::string_view("movie"), std::string_view("tv")}) {
    const std::string url = jos::SimilarAddress(base, what, id, key);
    std::string_view rest(url);
    if (rest.substr(0, base.size()) != base) std::abort();
    rest.remove_prefix(base.size());
    if (rest.substr(0, what.size() + 1) != std::string(what) + "/") std::abort();
    rest.remove_prefix(what.size() + 1);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) std::abort();
    const std::string_view segment = rest.substr(0, slash);
    if (segment.find_first_of("?#") != std::string_view::npos) std::abort();
    if (segment == "." || segment == "..") std::abort();
    if (Decode(segment) != id) std::abort();
    rest.remove_prefix(slash);
    const std::string_view middle = "/similar?api_key=";
    if (rest.substr(0, middle.size()) != middle) std::abort();
    rest.remove_prefix(middle.size());
    if (rest.find_first_of("/?#&=") != std::string_view::npos) std::abort();
    if (Decode(rest) != key) std::abort();
    if (id.find_first_not_of("0123456789") == std::string_view::npos &&
        key.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") ==
            std::string_view::npos &&
        url != std::string(base) + std::string(what) + "/" + std::string(id) + "/similar?api_key=" + std::string(key)) {
      std::abort();  // plain ids and keys go in unchanged
    }
  }
  return 0;
}
