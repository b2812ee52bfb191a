/*
 * Reads font family lists out of CSS text and drops the families that are not available. A text
 * scan finds a declaration's value, the list parser splits it into entries, and the names declared
 * by @font-face rules are collected separately. Names that are neither generic nor declared depend
 * on the system; they can be listed, or filtered through the caller's predicate. The parser
 * refuses a value it does not fully understand, and its callers then return nothing or leave the
 * CSS unchanged.
 */
#include "font_lists.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace sunhollow {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Bytes from 0x80 up belong to multi-byte UTF-8 characters, so names with non-ASCII letters stay
// whole.
bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The generic families of CSS Fonts 4: the engine resolves these itself.
bool is_generic(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kGeneric = {
      "serif",     "sans-serif", "monospace",     "cursive",      "fantasy",
      "system-ui", "ui-serif",   "ui-sans-serif", "ui-monospace", "ui-rounded",
      "math",      "emoji",      "fangsong",      "-webkit-body"};
  std::string l = lower(name);
  return std::find(kGeneric.begin(), kGeneric.end(), l) != kGeneric.end();
}

// Unquoted, these words have a meaning of their own in CSS and cannot serve as a family name.
bool is_css_wide_keyword(std::string_view name) {
  std::string l = lower(name);
  return l == "inherit" || l == "initial" || l == "unset" || l == "revert" || l == "revert-layer" ||
         l == "default";
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Custom property names are case-sensitive, the others are not.
bool same_name(std::string_view written, std::string_view property) {
  return property.starts_with("--") ? written == property : equal_ignoring_case(written, property);
}

// Offsets into the searched text, valid only as long as that text is not changed.
struct Span {
  size_t begin = 0;
  size_t end = 0;  // one past the value's last character
};

// Where the value of the first declaration of `property` in [from, to) lies,
// outside comments and strings.
std::optional<Span> find_declaration(std::string_view css, std::string_view property, size_t from,
                                     size_t to) {
  to = std::min(to, css.size());
  for (size_t i = from; i < to;) {
    if (css.compare(i, 2, "/*") == 0) {
      size_t close = css.find("*/", i + 2);
      // An unclosed comment or string swallows the rest of the text, so no declaration can follow
      // it.
      if (close == std::string_view::npos) return std::nullopt;
      i = close + 2;
      continue;
    }
    char c = css[i];
    if (c == '"' || c == '\'') {
      size_t close = css.find(c, i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      i = close + 1;
      continue;
    }
    // The character before must not belong to a name, so a search for font-family does not match
    // inside --my-font-family.
    bool starts_here = (i == 0 || !is_name_char(css[i - 1])) && i + property.size() <= to &&
                       same_name(css.substr(i, property.size()), property);
    if (starts_here) {
      // Requiring a colon guards the other end: a search for --font passes over --font-size.
      size_t j = i + property.size();
      while (j < to && is_space(css[j])) ++j;
      if (j < to && css[j] == ':') {
        size_t begin = j + 1;
        // The value also ends at the search limit, so the last declaration in a block needs no
        // semicolon.
        size_t end = begin;
        while (end < to && css[end] != ';' && css[end] != '}') ++end;
        return Span{begin, end};
      }
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<FontFamilyEntry>> parse_font_family_list(std::string_view value) {
  // Comments, escapes and functions such as var() are beyond this parser. One of these characters
  // refuses the whole value, even inside quotes.
  if (value.find("/*") != std::string_view::npos || value.find('\\') != std::string_view::npos ||
      value.find('(') != std::string_view::npos)
    return std::nullopt;
  std::vector<FontFamilyEntry> entries;
  size_t i = 0;
  while (true) {
    // One entry: up to the next comma outside quotes.
    size_t end = i;
    // Holds the open quote character, or 0 outside quotes. A comma inside quotes does not split,
    // and the other kind of quote is plain text there.
    char quote = 0;
    while (end < value.size() && (quote != 0 || value[end] != ',')) {
      if (quote == 0 && (value[end] == '"' || value[end] == '\''))
        quote = value[end];
      else if (quote != 0 && value[end] == quote)
        quote = 0;
      ++end;
    }
    if (quote != 0) return std::nullopt;
    std::string_view text = trim(value.substr(i, end - i));
    // An empty value, a doubled comma or a trailing comma refuses the whole list.
    if (text.empty()) return std::nullopt;
    FontFamilyEntry entry;
    entry.text = std::string(text);
    if (text.front() == '"' || text.front() == '\'') {
      if (text.size() < 2 || text.back() != text.front()) return std::nullopt;
      // A matching quote left inside means two strings side by side, such as "A" "B", which is no
      // single family name.
      std::string_view inner = text.substr(1, text.size() - 2);
      if (inner.find(text.front()) != std::string_view::npos || trim(inner).empty())
        return std::nullopt;
      // Quoted names skip the keyword and generic checks, because in CSS a quoted "serif" is an
      // ordinary family name.
      entry.name = std::string(inner);
    } else {
      // Unquoted: identifiers separated by spaces.
      std::string name;
      size_t k = 0;
      while (k < text.size()) {
        // A run of white space becomes one space in the name, while entry.text keeps the spelling
        // as written.
        if (is_space(text[k])) {
          while (k < text.size() && is_space(text[k])) ++k;
          name.push_back(' ');
          continue;
        }
        if (!is_name_char(text[k])) return std::nullopt;
        name.push_back(text[k++]);
      }
      // Keywords and generic families count only as a whole single word, so Serif Pro is an
      // ordinary name.
      bool single = name.find(' ') == std::string::npos;
      if (single && is_css_wide_keyword(name)) return std::nullopt;
      entry.generic = single && is_generic(name);
      entry.name = std::move(name);
    }
    entries.push_back(std::move(entry));
    if (end >= value.size()) break;
    i = end + 1;
  }
  return entries;
}

std::vector<std::string> declared_font_faces(std::string_view css) {
  std::vector<std::string> names;
  // Lowering changes bytes in place and keeps the length, so an offset found in this copy also
  // fits css, where the names keep their case.
  std::string l = lower(css);
  for (size_t at = l.find("@font-face"); at != std::string::npos;
       at = l.find("@font-face", at + 1)) {
    size_t open = css.find('{', at);
    if (open == std::string_view::npos) break;
    size_t close = css.find('}', open);
    if (close == std::string_view::npos) break;
    std::optional<Span> decl = find_declaration(css, "font-family", open + 1, close);
    if (!decl) continue;
    auto entries = parse_font_family_list(css.substr(decl->begin, decl->end - decl->begin));
    // A @font-face rule declares one family, so a rule whose value is a longer list adds nothing.
    if (entries && entries->size() == 1) names.push_back(entries->front().name);
  }
  return names;
}

namespace {

bool is_declared(const std::vector<std::string>& declared, std::string_view name) {
  return std::any_of(declared.begin(), declared.end(),
                     [&](const std::string& d) { return equal_ignoring_case(d, name); });
}

}  // namespace

std::vector<std::string> system_families_of(std::string_view css, std::string_view property) {
  std::optional<Span> decl = find_declaration(css, property, 0, css.size());
  if (!decl) return {};
  auto entries = parse_font_family_list(css.substr(decl->begin, decl->end - decl->begin));
  if (!entries) return {};
  std::vector<std::string> declared = declared_font_faces(css);
  std::vector<std::string> names;
  for (const FontFamilyEntry& e : *entries)
    if (!e.generic && !is_declared(declared, e.name)) names.push_back(e.name);
  return names;
}

std::string narrow_font_list(std::string css, std::string_view property,
                             const std::function<bool(const std::string&)>& installed) {
  std::optional<Span> decl = find_declaration(css, property, 0, css.size());
  if (!decl) return css;
  // This view points into css, which must stay untouched until the entries, with their own copies
  // of the text, have been made.
  std::string_view value(css.data() + decl->begin, decl->end - decl->begin);
  auto entries = parse_font_family_list(value);
  if (!entries) return css;
  std::vector<std::string> declared = declared_font_faces(css);
  std::string kept;
  size_t dropped = 0;
  for (const FontFamilyEntry& e : *entries) {
    // The predicate is asked last, so it sees only names that are neither generic nor declared in
    // the CSS.
    if (e.generic || is_declared(declared, e.name) || installed(e.name)) {
      if (!kept.empty()) kept += ", ";
      kept += e.text;
    } else {
      ++dropped;
    }
  }
  // If nothing was dropped the original spacing stays, and if nothing would remain the list is
  // kept rather than left empty.
  if (dropped == 0 || kept.empty()) return css;
  // The span starts right after the colon, hence the added space: with Foo not installed,
  // "font-family:Foo,serif" becomes "font-family: serif".
  css.replace(decl->begin, decl->end - decl->begin, " " + kept);
  return css;
}

}  // namespace sunhollow
