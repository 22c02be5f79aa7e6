// The key's mask and the redaction of diagnostic lines: the mask has one
// character per key character and shares none with the key, and a redacted
// text never holds the key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jos/core/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte splits the input into a key and a text around it.
  const size_t split = size == 0 ? 0 : 1 + data[0] % size;
  const std::string_view key = input.substr(std::min<size_t>(1, size), split > 1 ? split - 1 : 0);
  const std::string_view text = input.substr(std::min(split, size));

  const std::string mask = jos::MaskKey(key);
  if (!mask.empty() && mask.size() != key.size()) std::abort();
  for (char c : mask) {
    if (key.find(c) != std::string_view::npos) std::abort();
  }
  if (mask.empty() && !key.empty()) {
    // Only a key that holds every printable character has no mask.
    for (int c = 0x21; c < 0x7f; ++c) {
      if (key.find(static_cast<char>(c)) == std::string_view::npos) std::abort();
    }
  }
  if (!key.empty()) {
    const std::string line = std::string(text) + std::string(key) + std::string(text);
    if (jos::Redact(line, key).find(key) != std::string::npos) std::abort();
    if (jos::Redact(text, key).find(key) != std::string::npos) std::abort();
    // As an address's api_key value the key is masked whatever its length;
    // from kKeyMaskedAnywhere characters on, everywhere.
    const std::string address = std::string(text) + "?api_key=" + std::string(key) + "&" + std::string(text);
    const std::string redacted = jos::RedactKey(address, key);
    if (redacted.size() < address.size()) std::abort();
    if (key.size() >= jos::kKeyMaskedAnywhere && redacted.find(key) != std::string::npos) std::abort();
    if (key.size() >= jos::kKeyMaskedAnywhere && jos::RedactKey(text, key).find(key) != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
