/*
 * Turns a request path into a typed, decompressed asset. The path is decoded and matched against
 * the embedded table, the match is typed by its extension, and its Brotli data is unpacked into a
 * new string. Nothing is cached, so each request decompresses again. Resolution falls back to the
 * index page, so an unknown path gives that page and not an error.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <array>

namespace sunhollow {

namespace {

// Exact, case-sensitive match; the result points into the embedded table and is not a copy.
const CompressedAsset* find_asset(std::string_view path) {
  for (const auto& a : embedded::page_assets())
    if (a.path == path) return &a;
  return nullptr;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits is kept as it stands.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // The bound keeps a cut-off escape such as "%4" at the end as plain text.
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, a "/". Output is not decoded again, so "%2541" ends as
        // "%41".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

}  // namespace

std::optional<std::string> decompress_asset(std::string_view path) {
  const CompressedAsset* asset = find_asset(path);
  if (asset == nullptr) return std::nullopt;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::array<uint8_t, 16384> buffer;
  size_t available_in = asset->brotli.size();
  const uint8_t* next_in = asset->brotli.data();
  BrotliDecoderResult result;
  // All input is offered at once, so only a full output buffer calls for another round. A request
  // for more input means truncated data: it ends the loop and counts as failure below.
  do {
    size_t available_out = buffer.size();
    uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string resolve_asset_path(std::string_view request_path) {
  std::string path = percent_decode(request_path);
  // Runs after decoding, so an encoded slash counts too. "/" is emptied here, which is why the
  // next step checks again.
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  // The order decides: "/about/" tries "/about", then "/about.html", then "/about/index.html".
  for (const std::string& candidate :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html"})
    if (find_asset(candidate) != nullptr) return candidate;
  return "/index.html";
}

std::string content_type_for(std::string_view path) {
  auto ends_with = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends_with(".html")) return "text/html; charset=utf-8";
  if (ends_with(".css")) return "text/css; charset=utf-8";
  if (ends_with(".js")) return "text/javascript; charset=utf-8";
  if (ends_with(".svg")) return "image/svg+xml";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".json")) return "application/json";
  if (ends_with(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

Asset serve_asset(std::string_view request_path) {
  Asset asset;
  asset.path = resolve_asset_path(request_path);
  asset.content_type = content_type_for(asset.path);
  // Failed decompression leaves the body empty while path and type stay set.
  asset.bytes = decompress_asset(asset.path).value_or(std::string());
  return asset;
}

}  // namespace sunhollow
