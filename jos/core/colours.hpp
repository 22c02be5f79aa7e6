// The host's text colour escapes: a backslash, "c" and eight characters the
// renderer reads as AARRGGBB. The values are the plugin's own, question marks
// included; the host draws a character that is not a hex digit as a 0 nibble.
#pragma once

#include <string_view>

namespace jos::colours {

struct Colour {
  const char* name;
  std::string_view code;
};

// In the order the class body sets them.
inline constexpr Colour kAll[] = {
    {"YELLOW", "\\c00??;?00"},
    {"BLUE", "\\c000e91m9"},
    {"BLUE2", "\\c0000????"},
    {"WHITE", "\\c00??????"},
    {"GREEN", "\\c000f85a5"},
};

}  // namespace jos::colours
