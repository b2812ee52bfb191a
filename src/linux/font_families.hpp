// Which font families this machine can draw, asked of fontconfig the way the web
// engine asks it.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sunhollow {

// The families of `families` that the engine would accept: installed under that
// name, renamed by the user's font configuration, or bound strongly (or as the
// same family) to another one there. Nothing when fontconfig's configuration
// cannot be loaded, so that a caller then keeps every family.
std::optional<std::set<std::string>> drawable_font_families(
    const std::vector<std::string>& families);

}  // namespace sunhollow
