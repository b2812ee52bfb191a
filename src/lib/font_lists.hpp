// The page's font-family lists as served: families the machine cannot draw are
// left out. Each such family costs the engine one font lookup per text style
// before the first frame, and never changes what is drawn.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sunhollow {

// One entry of a CSS font-family value.
struct FontFamilyEntry {
  std::string text;  // as written, quotes included
  std::string name;  // the family name: unquoted, runs of spaces made one
  bool generic = false;
};

// The entries of a font-family value, or nothing when the value holds anything
// this reader does not take apart with certainty (a comment, an escape, var(), a
// CSS-wide keyword, an empty entry, an unclosed quote).
std::optional<std::vector<FontFamilyEntry>> parse_font_family_list(std::string_view value);

// The family names the sheet's @font-face rules declare.
std::vector<std::string> declared_font_faces(std::string_view css);

// The families of the first declaration of the custom property `property` that
// the machine would have to provide: neither generic nor declared by the sheet.
std::vector<std::string> system_families_of(std::string_view css, std::string_view property);

// The sheet with that declaration keeping only generic families, declared faces
// and the families `installed` accepts, in their order. Unchanged when the
// property is missing, its value is not read with certainty, or nothing would
// be left.
std::string narrow_font_list(std::string css, std::string_view property,
                             const std::function<bool(const std::string&)>& installed);

}  // namespace sunhollow
