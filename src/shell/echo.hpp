// How an error text repeats the input it refuses: short, and whole to the end.
// Header-only and free of GLib, so the command dispatch can use it too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

// How much of an offending input an error text repeats, in characters.
constexpr std::size_t kEchoMaxChars = 64;

// `text` with every NUL byte replaced by U+FFFD: replies carry C strings, and a
// NUL would end the error text there.
inline std::string without_nul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0')
      out += "\xEF\xBF\xBD";
    else
      out += c;
  }
  return out;
}

// Well-formed UTF-8 `input` as an error text repeats it: at most kEchoMaxChars
// characters, then "…", with NUL shown as U+FFFD. A megabyte-long command name
// must not come back in full.
inline std::string echo_input(std::string_view input) {
  std::size_t chars = 0, at = 0;
  while (at < input.size() && chars < kEchoMaxChars) {
    ++at;
    // Continuation bytes belong to the character already counted.
    while (at < input.size() && (static_cast<unsigned char>(input[at]) & 0xC0) == 0x80) ++at;
    ++chars;
  }
  if (at >= input.size()) return without_nul(input);
  return without_nul(input.substr(0, at)) + "…";
}

}  // namespace shell
