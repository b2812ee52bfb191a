// Page serving: path resolution, content types, decompression and the policy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/assets.hpp"
#include "lib/page_policy.hpp"

namespace sunhollow {
namespace {

// Compares what the program serves and embeds with the source tree it was built from, so most
// expected bytes are read from disk, not written down here. source_file is the shared reader: it
// resolves names under SUNHOLLOW_SOURCE_DIR, reads in binary so bytes match exactly, and yields an
// empty string when a file cannot be opened. The asset tests go from request path to stored name
// to decompressed bytes. The policy tests use small literal pages first, then the embedded entry
// page.
std::string source_file(const std::string& relative) {
  std::ifstream in(std::string(SUNHOLLOW_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Assets, RequestPathResolution) {
  // A request is percent-decoded, loses one trailing slash and may omit ".html"; names are
  // case-sensitive. Whatever then matches no asset gets the entry page instead of an error.
  // "/styles.css//" still ends in a slash after one is dropped, so it falls back, and
  // "/page/../app.js" is not folded into "/app.js".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/index.html/", "/index.html"},
      {"/styles.css", "/styles.css"},
      {"styles.css", "/styles.css"},
      {"/styles.css/", "/styles.css"},
      {"/styles%2Ecss", "/styles.css"},
      {"/app.js", "/app.js"},
      {"/i18n.js", "/i18n.js"},
      {"/theme-nebel.css", "/theme-nebel.css"},
      {"/Styles.css", "/index.html"},
      {"/missing.png", "/index.html"},
      {"/../etc/passwd", "/index.html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
      {"/page/../app.js", "/index.html"},
      {"/%zz", "/index.html"},
      {"/styles.css//", "/index.html"},
  };
  for (const auto& [request, asset] : cases)
    EXPECT_EQ(resolve_asset_path(request), asset) << request;
}

TEST(Assets, ContentTypes) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/styles.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/app.js"), "text/javascript; charset=utf-8");
  // A font is binary, so its type carries no charset.
  EXPECT_EQ(content_type_for("/orbitron-latin-700-normal.woff2"), "font/woff2");
}

TEST(Assets, EveryPageFileIsEmbeddedAndDecompressesToItsSource) {
  // Every document, style sheet and script in page/ is served.
  std::vector<std::string> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(SUNHOLLOW_SOURCE_DIR) + "/page")) {
    // Other file types in page/ are left out of the list, so embedding one would break the exact
    // count below.
    auto ext = entry.path().extension();
    if (ext == ".html" || ext == ".css" || ext == ".js")
      files.push_back(entry.path().filename().string());
  }
  // A floor on the count keeps the loop below from passing over an almost empty list.
  ASSERT_GE(files.size(), 8u);
  // Beside them, the two font files.
  ASSERT_EQ(embedded::page_assets().size(), files.size() + 2);
  for (const auto& f : files) {
    auto bytes = decompress_asset("/" + f);
    ASSERT_TRUE(bytes.has_value()) << f;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole files.
    EXPECT_TRUE(*bytes == source_file("page/" + f)) << f << " differs from its source";
    // The decompressed bytes do not tell how the asset is stored, so the raw entry is looked up by
    // path.
    const CompressedAsset* stored = nullptr;
    for (const auto& a : embedded::page_assets())
      if (a.path == "/" + f) stored = &a;
    ASSERT_NE(stored, nullptr);
    EXPECT_LT(stored->brotli.size(), bytes->size()) << f << " is stored compressed";
  }
  // decompress_asset reports an unknown path as empty, while serve_asset answers it with the entry
  // page.
  EXPECT_FALSE(decompress_asset("/nothing.html").has_value());
  EXPECT_TRUE(serve_asset("/nothing").bytes == source_file("page/index.html"));
}

TEST(Assets, TheDigitFontIsServedFromMemory) {
  // The face's digits must not depend on a network: Orbitron's two weights are
  // served from the program itself, byte for byte as the locked package has them.
  for (const std::string weight : {"400", "700"}) {
    const std::string name = "orbitron-latin-" + weight + "-normal.woff2";
    Asset asset = serve_asset("/" + name);
    EXPECT_EQ(asset.path, "/" + name);
    EXPECT_EQ(asset.content_type, "font/woff2");
    EXPECT_EQ(asset.bytes.substr(0, 4), "wOF2") << name << " is a WOFF2 file";
    // This needs the npm package installed in the source tree. Were it absent, the reader would
    // give an empty string and the comparison would fail.
    EXPECT_TRUE(asset.bytes == source_file("node_modules/@fontsource/orbitron/files/" + name))
        << name << " differs from the package's file";
  }
}

TEST(Assets, HelperFilesAreEmbeddedVerbatimInStagingOrder) {
  const std::vector<std::string> names = {"install.sh", "uninstall.sh", "sunhollow-wake-apply",
                                          "sunhollow-wake.service", "sunhollow-wake.path"};
  auto files = embedded::helper_files();
  // The loop indexes both lists, so a length mismatch has to stop the test here.
  ASSERT_EQ(files.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(files[i].name, names[i]);
    EXPECT_TRUE(files[i].text == source_file("helper/" + names[i])) << names[i] << " differs";
  }
  // The window icon is the 32 px rendering the build installs as the theme icon.
  auto icon = embedded::window_icon_png();
  std::ifstream rendered(
      std::string(SUNHOLLOW_BINARY_DIR) + "/icons/hicolor/32x32/apps/org.sunhollow.Sunhollow.png",
      std::ios::binary);
  const std::string installed((std::istreambuf_iterator<char>(rendered)), {});
  // Without this, a missing rendering and an empty embedded icon would compare equal.
  EXPECT_FALSE(installed.empty());
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(icon.data()), icon.size()) == installed);
}

TEST(PagePolicy, InlineScriptExtraction) {
  EXPECT_EQ(inline_script_text("<head><script src=\"a.js\"></script><script>x=1</script>"), "x=1");
  // The tag name matches in either case, and the text keeps its line breaks and spaces because the
  // policy hash covers each byte.
  EXPECT_EQ(inline_script_text("<SCRIPT type=\"text/javascript\">\n  y()\n</SCRIPT>"), "\n  y()\n");
  EXPECT_EQ(inline_script_text("<scripts>no</scripts>"), std::nullopt);
  EXPECT_EQ(inline_script_text("<p>none</p>"), std::nullopt);
  // "data-src" merely contains "src", so this script still counts as inline.
  EXPECT_EQ(inline_script_text("<script data-src=\"x\">z</script>"), "z");
}

TEST(PagePolicy, HashOfKnownTextAndDirectives) {
  // SHA-256 of "alert('Hello, world.');" as given by the CSP examples.
  EXPECT_EQ(script_hash_source("alert('Hello, world.');"),
            "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
  std::string csp = content_security_policy("<script>alert('Hello, world.');</script>");
  // Browsers that support hashes ignore 'unsafe-inline' in script-src once a hash is listed;
  // style-src has no hash, so there it stays in force.
  EXPECT_EQ(csp,
            "default-src 'self'; script-src 'self' 'unsafe-inline' "
            "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='; style-src 'self' "
            "'unsafe-inline'; font-src 'self'; img-src 'self' data:; media-src 'self'");
}

TEST(PagePolicy, TheEmbeddedPageCarriesTheHashOfItsOwnInlineScript) {
  std::string html = *decompress_asset("/index.html");
  auto script = inline_script_text(html);
  ASSERT_TRUE(script.has_value()) << "the entry page has its early inline script";
  // The hash is recomputed from the extracted text, so editing the inline script needs no change
  // here.
  EXPECT_NE(content_security_policy(html).find(script_hash_source(*script)), std::string::npos);
}

}  // namespace
}  // namespace sunhollow
