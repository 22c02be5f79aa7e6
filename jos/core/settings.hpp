// The plugin's settings as plain C++: the configuration file's key rule and
// its background line, the key's mask, the version line and the paths that
// VIDREL_ROOT moves.
// Nothing here touches the interpreter, so unit tests and fuzzers reach it.
#pragma once

#include <string>
#include <string_view>

namespace jos {

// The fixed absolute paths on a box.
inline constexpr std::string_view kConfigPath = "/usr/lib/enigma2/python/Plugins/Extensions/Vidrel/cfg.cfg";
inline constexpr std::string_view kFavouritesPath = "/etc/enigma2/vidrelfav.cfg";
inline constexpr std::string_view kVersionPath = "/usr/lib/enigma2/python/Plugins/Extensions/Vidrel/version";
inline constexpr std::string_view kPlaceholderPosterPath =
    "/usr/lib/enigma2/python/Plugins/Extensions/Vidrel/skin/images/nocover.jpg";
inline constexpr std::string_view kPosterPath = "/tmp/vidrel/cover.jpg";
inline constexpr std::string_view kBackdropPath = "/tmp/vidrel/backdrop_slika.jpg";
inline constexpr std::string_view kTmdbBase = "https://api.themoviedb.org/3/";
inline constexpr long kTmdbTimeoutSeconds = 20;
// Where a result's poster_path is fetched from, and the module's own folder
// for the posters fetched.
inline constexpr std::string_view kTmdbImageBase = "https://image.tmdb.org/t/p/w185";
inline constexpr std::string_view kPosterFolder = "/tmp/jos-posters";
inline constexpr std::string_view kSkinRelativePath = "Extensions/Vidrel/skin/VidrelJos.xml";
inline constexpr std::string_view kKeyLabel = "Vidrel - TMDBAPI: ";

// An absolute path read under `root` (the value of VIDREL_ROOT); an empty
// root leaves the path as it is.
std::string UnderRoot(std::string_view root, std::string_view absolute_path);

// The configuration file's key rule. Lines are fed in file order; a line
// counts when it begins with "tmdb" and holds an "=", and its value is the
// text between the first and the second "=" (or to the end of the line).
// The last counting line wins.
class KeyReader {
 public:
  void Feed(std::string_view line);
  // The value of the last counting line without surrounding white space.
  std::string Key() const;

 private:
  std::string value_;
};

// A configuration line of a setting: the last line, of those fed in file
// order (the same lines as KeyReader's), that begins with the setting's
// name ("background", at the line's very first position, in these
// letters), followed by an "=", with blanks or tabs allowed before it, as
// in the key's "tmdb = KEY". Its value is the rest of the line after that
// "=", without surrounding white space. A line with the name in another
// case, after a blank or going on with further letters does not count.
// Such a line never begins with "tmdb", so it is never a key line either.
class LineSetting {
 public:
  explicit LineSetting(std::string_view name) : name_(name) {}
  void Feed(std::string_view line);
  // The value of the last counting line, "" without one.
  const std::string& Value() const { return value_; }

 private:
  std::string_view name_;
  std::string value_;
};

// A configuration line that turns a setting on or off.
class SwitchReader : public LineSetting {
 public:
  using LineSetting::LineSetting;
  // Whether the last counting line says 1, yes, true or on, in any case;
  // false without a counting line and for any other value.
  bool On() const;
  // Whether the last counting line says none of the words the setting
  // knows: 1, yes, true, on, 0, no, false, off (in any case) or nothing.
  bool Unknown() const;
};

inline constexpr std::string_view kBackgroundLine = "background";

// The configuration file's background line.
class BackgroundReader : public SwitchReader {
 public:
  BackgroundReader() : SwitchReader(kBackgroundLine) {}
};

inline constexpr std::string_view kDetailsLine = "details";

// The configuration file's details line.
class DetailsReader : public SwitchReader {
 public:
  DetailsReader() : SwitchReader(kDetailsLine) {}
};

// The line the load prints for a background value the setting does not
// know, line end included: it names the setting, the value and the file.
// The key is masked in the value wherever it stands there, and in the whole
// line as RedactKey masks it.
std::string BackgroundWarning(std::string_view value, std::string_view file, std::string_view key);

// The same for a details value.
std::string DetailsWarning(std::string_view value, std::string_view file, std::string_view key);

inline constexpr std::string_view kLanguageLine = "language";

// The configuration file's language line.
class LanguageReader : public LineSetting {
 public:
  LanguageReader() : LineSetting(kLanguageLine) {}
  // The value when the setting knows it (IsLanguageSetting): nothing,
  // "auto" or a language tag; "" for any other.
  std::string Language() const;
  // Whether the last counting line holds a value the setting does not know.
  bool Unknown() const;
};

// The line the load prints for a language value the setting does not know,
// line end included, masked as BackgroundWarning's.
std::string LanguageWarning(std::string_view value, std::string_view file, std::string_view key);

// A value someone set, as a message shows it: its first 100 bytes, with a
// NUL written as \0 (a C format would end the message there) and a line
// break as a blank, so that the message stays one line.
std::string ShownValue(std::string_view value);

// Blank, tab, line feed, vertical tab, form feed and carriage return.
std::string_view TrimSpace(std::string_view text);

// The key as the diagnostic line shows it: one mask character per key
// character, chosen so that it occurs nowhere in the key. Empty for an empty
// key (and for a key that holds every printable character).
std::string MaskKey(std::string_view key);

// The text with every occurrence of `secret` replaced by its mask.
std::string Redact(std::string_view text, std::string_view secret);

// The shortest key that is masked wherever it stands; a shorter one is
// masked only as the api_key value of an address, since its characters are
// common in any text (TMDB keys have 32).
inline constexpr size_t kKeyMaskedAnywhere = 6;

// The text with the key masked, raw or percent-encoded: always where it is
// the value of an address's api_key, and elsewhere too when it has at least
// kKeyMaskedAnywhere characters.
std::string RedactKey(std::string_view text, std::string_view key);

// The first line of a text with its line end made one line feed: CR LF and a
// lone CR become LF, a line without an end gets one. Empty text stays empty.
std::string VersionLine(std::string_view first_line);

}  // namespace jos
