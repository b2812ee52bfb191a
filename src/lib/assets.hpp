// What the executable carries: the page assets (Brotli-compressed at build time), the
// Wake Helper's files as fixed texts, and the window icon.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sunhollow {

struct CompressedAsset {
  std::string_view path;  // absolute, e.g. "/index.html"
  std::span<const unsigned char> brotli;
};

struct HelperFile {
  std::string_view name;
  std::string_view text;
};

namespace embedded {
// Defined by the generated source.
std::span<const CompressedAsset> page_assets();
// In the order they are staged: install.sh, uninstall.sh, the apply script, the units.
std::span<const HelperFile> helper_files();
// A PNG of 32 x 32 pixels, 8-bit RGBA (checked when the build embeds it), rendered
// from the same SVG as the installed application icons.
std::span<const unsigned char> window_icon_png();
}  // namespace embedded

struct Asset {
  std::string path;
  std::string content_type;
  std::string bytes;
};

// Decompresses one embedded asset. Empty if the path is not in the table.
std::optional<std::string> decompress_asset(std::string_view path);

// The asset served for a request path under the page's rules: percent-decoding, one
// trailing "/" dropped, "" -> "index.html", then the path, the path + ".html",
// the path + "/index.html", and finally "index.html" for anything else.
std::string resolve_asset_path(std::string_view request_path);

// Content type from the file extension.
std::string content_type_for(std::string_view path);

// Resolves, decompresses and types the asset for a request path.
Asset serve_asset(std::string_view request_path);

}  // namespace sunhollow
