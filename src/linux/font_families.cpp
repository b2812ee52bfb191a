#include "font_families.hpp"

#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <memory>

namespace sunhollow {

namespace {

struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct ObjectSetFree {
  void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
struct FontSetFree {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct ConfigFree {
  void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};

const FcChar8* fc_text(const std::string& s) {
  return reinterpret_cast<const FcChar8*>(s.c_str());
}

std::unique_ptr<FcPattern, PatternFree> family_pattern(const std::string& family) {
  std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
  if (pattern && !FcPatternAddString(pattern.get(), FC_FAMILY, fc_text(family))) pattern.reset();
  return pattern;
}

bool is_installed(FcConfig* config, const std::string& family) {
  auto query = family_pattern(family);
  std::unique_ptr<FcObjectSet, ObjectSetFree> fields(FcObjectSetBuild(FC_FAMILY, nullptr));
  if (!query || !fields) return true;
  std::unique_ptr<FcFontSet, FontSetFree> fonts(FcFontList(config, query.get(), fields.get()));
  return !fonts || fonts->nfont > 0;
}

// The engine takes what fontconfig's configuration makes of a family before it
// matches: a family renamed there, or one with another family bound to it more
// than weakly, can be drawn although nothing is installed under its own name.
bool configuration_supplies(FcConfig* config, const std::string& family) {
  auto pattern = family_pattern(family);
  if (!pattern) return true;
  if (!FcConfigSubstitute(config, pattern.get(), FcMatchPattern)) return true;
  FcDefaultSubstitute(pattern.get());
  FcValue value;
  FcValueBinding binding;
  for (int i = 0;
       FcPatternGetWithBinding(pattern.get(), FC_FAMILY, i, &value, &binding) == FcResultMatch;
       ++i) {
    if (value.type != FcTypeString) continue;
    const char* name = reinterpret_cast<const char*>(value.u.s);
    if (i == 0) {
      if (strcasecmp(name, family.c_str()) != 0) return true;
      continue;
    }
    if (binding != FcValueBindingWeak) return true;
  }
  return false;
}

}  // namespace

std::optional<std::set<std::string>> drawable_font_families(
    const std::vector<std::string>& families) {
  // A configuration of its own, released at the end: this process draws no text
  // of its own, so fontconfig's data need not stay in it.
  std::unique_ptr<FcConfig, ConfigFree> config(FcInitLoadConfigAndFonts());
  if (!config) return std::nullopt;
  std::set<std::string> drawable;
  for (const std::string& family : families)
    if (is_installed(config.get(), family) || configuration_supplies(config.get(), family))
      drawable.insert(family);
  return drawable;
}

}  // namespace sunhollow
