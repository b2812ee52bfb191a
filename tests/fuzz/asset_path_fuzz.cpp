// Any request path through the asset resolver: the answer always names an
// embedded asset, which decompresses and has a content type; nothing outside the
// table is ever served.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/assets.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const sunhollow::Asset asset = sunhollow::serve_asset(path);
  bool embedded = false;
  for (const auto& a : sunhollow::embedded::page_assets())
    embedded = embedded || a.path == asset.path;
  check(embedded);
  check(!asset.bytes.empty());
  check(!asset.content_type.empty());
  check(asset.path.find("..") == std::string_view::npos);
  return 0;
}
