// The served main sheet's body font list: only families this machine can draw.
#include "lib/font_lists.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "linux/font_families.hpp"
#include "test_files.hpp"

namespace sunhollow {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

std::function<bool(const std::string&)> only(std::set<std::string> present) {
  return [present](const std::string& family) { return present.count(family) > 0; };
}

std::string sheet(const std::string& list) {
  return ":root {\n  --font-size: 12px;\n  --font-body: " + list + ";\n  --x: 1;\n}\n";
}

TEST(FontLists, KeepsGenericDeclaredAndInstalledFamiliesInOrder) {
  struct Case {
    std::string list;
    std::set<std::string> installed;
    std::string expected;  // the list as served; "" = the sheet unchanged
  };
  const Case cases[] = {
      {R"(Ubuntu, Cantarell, "Noto Sans", Roboto, "Segoe UI", sans-serif)", {}, "sans-serif"},
      {R"(Ubuntu, Cantarell, "Noto Sans", Roboto, "Segoe UI", sans-serif)",
       {"Cantarell", "Roboto"},
       "Cantarell, Roboto, sans-serif"},
      // Unquoted names of several words are one family, spaces made one.
      {"Ubuntu, Noto   Sans, serif", {"Noto Sans"}, "Noto   Sans, serif"},
      {"'Noto Sans', Ubuntu, monospace", {"Noto Sans"}, "'Noto Sans', monospace"},
      // A face the sheet declares itself is never the machine's to provide.
      {R"("Own Face", Ubuntu, system-ui)", {}, R"("Own Face", system-ui)"},
      // Nothing to leave out, or nothing would be left.
      {"Ubuntu, sans-serif", {"Ubuntu"}, ""},
      {"Ubuntu, Roboto", {}, ""},
      // Values not read with certainty stay as written.
      {"var(--other), Ubuntu, sans-serif", {}, ""},
      {R"("Odd \" name", Ubuntu, serif)", {}, ""},
      {"Ubuntu, /* note */ serif", {}, ""},
      {"Ubuntu, , serif", {}, ""},
      {R"("unclosed, serif)", {}, ""},
      {"inherit", {}, ""},
      {"Ubuntu, sans-serif !important", {}, ""},
  };
  for (const Case& c : cases) {
    std::string css =
        "@font-face { font-family: \"Own Face\"; src: url(a.woff2); }\n" + sheet(c.list);
    std::string expected = c.expected.empty() ? css
                                              : "@font-face { font-family: \"Own Face\"; src: "
                                                "url(a.woff2); }\n" +
                                                    sheet(c.expected);
    // The value as served starts after one space, like the sheet's own.
    EXPECT_EQ(narrow_font_list(css, "--font-body", only(c.installed)), expected) << c.list;
  }
}

TEST(FontLists, FindsOnlyTheDeclarationItself) {
  // A comment, a longer property, a string naming it and a custom property that
  // differs in case come first; only the declaration is read and changed.
  std::string css =
      "/* --font-body: Ubuntu, serif; */\n"
      ".a { --font-body-size: Ubuntu, serif; content: \"--font-body: Ubuntu, serif\"; }\n"
      ".c { --Font-Body: Ubuntu, serif; }\n"
      ":root { --font-body : Ubuntu, Roboto, serif; }\n"
      ".b { --font-body: Ubuntu, serif; }\n";
  EXPECT_EQ(system_families_of(css, "--font-body"), (std::vector<std::string>{"Ubuntu", "Roboto"}));
  std::string expected =
      "/* --font-body: Ubuntu, serif; */\n"
      ".a { --font-body-size: Ubuntu, serif; content: \"--font-body: Ubuntu, serif\"; }\n"
      ".c { --Font-Body: Ubuntu, serif; }\n"
      ":root { --font-body : Roboto, serif; }\n"
      ".b { --font-body: Ubuntu, serif; }\n";
  EXPECT_EQ(narrow_font_list(css, "--font-body", only({"Roboto"})), expected);
  EXPECT_EQ(narrow_font_list(css, "--font-missing", only({})), css);
  EXPECT_TRUE(system_families_of(css, "--font-missing").empty());
}

TEST(FontLists, TheShippedSheetNamesItsBodyFamilies) {
  std::ifstream in(std::string(SUNHOLLOW_SOURCE_DIR) + "/page/styles.css");
  std::string css((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(css.empty());
  // The body list is what is narrowed; the embedded digit face is never asked for.
  EXPECT_FALSE(system_families_of(css, "--font-body").empty());
  for (const std::string& family : system_families_of(css, "--font-digits"))
    EXPECT_NE(family, "Sunhollow Orbitron");
  std::string none = narrow_font_list(css, "--font-body", only({}));
  EXPECT_NE(none.find("--font-body: sans-serif;"), std::string::npos);
}

// A fontconfig configuration of the test's own: one font file (DejaVu Sans) and
// rules that alias families to it with each kind of binding.
class FontFamiliesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    ASSERT_TRUE(std::filesystem::exists(font)) << "fonts-dejavu-core is needed";
    std::filesystem::create_directories(dir_.path() / "fonts");
    std::filesystem::copy_file(font, dir_.path() / "fonts" / "DejaVuSans.ttf");
    auto rule = [](const char* family, const char* mode, const char* binding) {
      return std::string("<match target=\"pattern\"><test name=\"family\"><string>") + family +
             "</string></test><edit name=\"family\" mode=\"" + mode + "\" binding=\"" + binding +
             "\"><string>DejaVu Sans</string></edit></match>\n";
    };
    write_text(dir_.path() / "fonts.conf",
               "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
               "<fontconfig>\n<dir>" +
                   (dir_.path() / "fonts").string() + "</dir>\n<cachedir>" +
                   (dir_.path() / "cache").string() + "</cachedir>\n" +
                   rule("Strong Alias", "append", "strong") + rule("Same Alias", "append", "same") +
                   rule("Weak Alias", "append", "weak") + rule("Renamed", "prepend", "weak") +
                   "</fontconfig>\n");
    env_.set("FONTCONFIG_FILE", (dir_.path() / "fonts.conf").string());
  }

  TempDir dir_;
  ScopedEnv env_;
};

TEST_F(FontFamiliesTest, AcceptsWhatTheEngineWouldDraw) {
  auto drawable = drawable_font_families({"DejaVu Sans", "dejavu sans", "Absent Family",
                                          "Strong Alias", "Same Alias", "Weak Alias", "Renamed"});
  ASSERT_TRUE(drawable.has_value());
  EXPECT_EQ(*drawable, (std::set<std::string>{"DejaVu Sans", "dejavu sans", "Strong Alias",
                                              "Same Alias", "Renamed"}));
}

}  // namespace
}  // namespace sunhollow
