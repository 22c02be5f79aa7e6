/*
 * Reads settings out of configuration lines and prepares text for messages with the key masked.
 * The readers are fed line by line and keep only the last value that counted, so they should be
 * asked after the last line. A value outside the known words reads as off or as no language, and a
 * separate query reports it so that a warning can be printed. The warnings mask the key through
 * the same functions that mask any other text, all of which take their mask from MaskKey.
 */
#include "jos/core/settings.hpp"

#include <cstddef>

#include "jos/core/rules.hpp"

namespace jos {

// No separator is added, so the path must bring its own leading "/". A root of "/" is stripped to
// nothing and leaves the path unchanged.
std::string UnderRoot(std::string_view root, std::string_view absolute_path) {
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  std::string path(root);
  path += absolute_path;
  return path;
}

void KeyReader::Feed(std::string_view line) {
  if (line.substr(0, 4) != "tmdb") return;
  const size_t first = line.find('=');
  if (first == std::string_view::npos) return;
  std::string_view rest = line.substr(first + 1);
  // Without a second "=" find gives npos and substr takes the whole rest. "tmdb = ab=cd" yields "
  // ab"; the blanks go in Key(). A later line with nothing after its "=" replaces an earlier key
  // with an empty one.
  value_.assign(rest.substr(0, rest.find('=')));
}

std::string KeyReader::Key() const { return std::string(TrimSpace(value_)); }

void LineSetting::Feed(std::string_view line) {
  if (line.substr(0, name_.size()) != name_) return;
  // The first character after the name that is no blank or tab must be the "=", so "backgroundx =
  // 1" stops at the "x" and does not count.
  const size_t equals = line.find_first_not_of(" \t", name_.size());
  if (equals == std::string_view::npos || line[equals] != '=') return;
  // Unlike the key's rule, a further "=" stays in the value: "language = a=b" gives "a=b".
  value_.assign(TrimSpace(line.substr(equals + 1)));
}

namespace {

// The value in lower case, ASCII letters alone changed.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

template <size_t N>
bool OneOf(const std::string& word, const std::string_view (&words)[N]) {
  for (std::string_view known : words) {
    if (word == known) return true;
  }
  return false;
}

constexpr std::string_view kOnWords[] = {"1", "yes", "true", "on"};
// The empty word is what a missing line reads as, so leaving a setting out brings no warning.
constexpr std::string_view kOffWords[] = {"", "0", "no", "false", "off"};

}  // namespace

bool SwitchReader::On() const { return OneOf(Lower(Value()), kOnWords); }

bool SwitchReader::Unknown() const {
  const std::string word = Lower(Value());
  return !OneOf(word, kOnWords) && !OneOf(word, kOffWords);
}

// An unknown value is dropped here, so a caller cannot tell it from a missing line without asking
// Unknown().
std::string LanguageReader::Language() const { return Unknown() ? std::string() : Value(); }

bool LanguageReader::Unknown() const { return !IsLanguageSetting(Value()); }

namespace {

// "Vidrel - <name>: the value "<value>" in <file> <verdict>", one line: a
// line break inside the value (a lone CR, which ends no line on Python 2)
// becomes a blank. The key is masked in the value wherever it stands there,
// and in the whole line as RedactKey masks it.
std::string ValueWarning(std::string_view name, std::string_view value, std::string_view file,
                         std::string_view verdict, std::string_view key) {
  // Redact masks a key of any length, where RedactKey leaves one under kKeyMaskedAnywhere alone
  // outside an address. It runs before line breaks become blanks, since a key with a break inside
  // would no longer match afterwards.
  std::string shown = Redact(value, key);
  for (char& c : shown) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  std::string line = "Vidrel - ";
  line.append(name).append(": the value \"").append(shown).append("\" in ").append(file);
  line.append(" ").append(verdict).append("\n");
  return RedactKey(line, key);
}

}  // namespace

std::string BackgroundWarning(std::string_view value, std::string_view file, std::string_view key) {
  return ValueWarning("background", value, file,
                      "is none of 1, yes, true, on, 0, no, false, off: background retrieval stays off", key);
}

std::string DetailsWarning(std::string_view value, std::string_view file, std::string_view key) {
  return ValueWarning("details", value, file,
                      "is none of 1, yes, true, on, 0, no, false, off: the details of the highlighted line stay off",
                      key);
}

std::string LanguageWarning(std::string_view value, std::string_view file, std::string_view key) {
  return ValueWarning("language", value, file,
                      "is neither a language tag such as de or pt-BR nor auto: the titles come in TMDB's "
                      "default language",
                      key);
}

std::string ShownValue(std::string_view value) {
  std::string shown;
  // The limit counts bytes of the input, before NULs are widened: 100 NULs give 200 characters.
  // The cut may fall inside a UTF-8 sequence.
  for (char c : value.substr(0, 100)) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c == '\r' || c == '\n' ? ' ' : c;
    }
  }
  return shown;
}

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(kSpace);
  return text.substr(begin, end - begin + 1);
}

std::string MaskKey(std::string_view key) {
  if (key.empty()) return {};
  char mask = 0;
  if (key.find('*') == std::string_view::npos) {
    mask = '*';
  } else {
    // The first printable character the key lacks becomes the mask: "a*b" is shown as "!!!".
    for (char c = '!'; c <= '~'; ++c) {
      if (key.find(c) == std::string_view::npos) {
        mask = c;
        break;
      }
    }
  }
  // With no character left to use, the mask is empty and Redact removes the key instead of
  // covering it.
  if (mask == 0) return {};
  return std::string(key.size(), mask);
}

std::string Redact(std::string_view text, std::string_view secret) {
  // An empty secret would be found at every position without moving the search on, and the loop
  // below would never end.
  if (secret.empty()) return std::string(text);
  const std::string mask = MaskKey(secret);
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t at; (at = text.find(secret, from)) != std::string_view::npos; from = at + secret.size()) {
    out.append(text.substr(from, at - from));
    out.append(mask);
  }
  out.append(text.substr(from));
  return out;
}

namespace {

// Every occurrence of secret right after "api_key=" replaced by its mask.
std::string RedactQueryValue(std::string_view text, std::string_view secret) {
  constexpr std::string_view kParameter = "api_key=";
  if (secret.empty()) return std::string(text);
  const std::string mask = MaskKey(secret);
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t at; (at = text.find(kParameter, from)) != std::string_view::npos;) {
    const size_t value = at + kParameter.size();
    out.append(text.substr(from, value - from));
    from = value;
    // A value that only begins with the secret is masked for that length: with "abc",
    // "api_key=abcd" becomes "api_key=***d". Any other value is copied by the next round or the
    // final append.
    if (text.substr(value, secret.size()) == secret) {
      out.append(mask);
      from += secret.size();
    }
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

std::string RedactKey(std::string_view text, std::string_view key) {
  const std::string encoded = EncodeQueryValue(key);
  // The longer form first, so that the shorter is not found inside it.
  std::string out = RedactQueryValue(text, encoded);
  // For the key "a%" the encoded form is "a%25"; masking the raw form first would leave "25"
  // behind.
  if (encoded != key) out = RedactQueryValue(out, key);
  // The raw key's length decides, not the encoded one's, so a short key does not pass the limit
  // through its escapes.
  if (key.size() >= kKeyMaskedAnywhere) {
    out = Redact(out, encoded);
    if (encoded != key) out = Redact(out, key);
  }
  return out;
}

std::string VersionLine(std::string_view first_line) {
  if (first_line.empty()) return {};
  // Either character ends the line, so "4.1\r\n" and "4.1\rmore" both give "4.1\n". Without one,
  // npos keeps the whole text.
  std::string line(first_line.substr(0, first_line.find_first_of("\r\n")));
  line += '\n';
  return line;
}

}  // namespace jos
