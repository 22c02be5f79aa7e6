// A list line's ASCII title: written through exactly when every code unit
// is ASCII, byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jos/core/rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input as 32-bit code units (the interpreter's wide build), then as
  // signed 8-bit units.
  std::vector<uint32_t> wide(size / 4);
  if (!wide.empty()) std::memcpy(wide.data(), data, wide.size() * 4);
  bool ascii = true;
  for (uint32_t u : wide) ascii = ascii && u < 0x80;
  std::vector<char> out(wide.size() + 1, '\x7f');
  const bool written = jos::NarrowAscii(wide.data(), wide.size(), out.data());
  if (written != ascii) std::abort();
  if (written) {
    for (size_t i = 0; i < wide.size(); ++i) {
      if (static_cast<uint32_t>(static_cast<unsigned char>(out[i])) != wide[i]) std::abort();
    }
    if (out[wide.size()] != '\x7f') std::abort();  // nothing past the end
  }
  std::vector<char> narrow_out(size + 1, '\x7f');
  const bool narrow = jos::NarrowAscii(reinterpret_cast<const signed char*>(data), size, narrow_out.data());
  bool narrow_ascii = true;
  for (size_t i = 0; i < size; ++i) narrow_ascii = narrow_ascii && data[i] < 0x80;
  if (narrow != narrow_ascii || narrow_out[size] != '\x7f') std::abort();
  return 0;
}
