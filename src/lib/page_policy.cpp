/*
 * Finds the entry page's first inline script, hashes it and writes the hash into the content
 * security policy. The tag search is a plain text scan over a lower-case copy of the page, not an
 * HTML parse. The hash covers the script's exact bytes, so the page must be served unchanged after
 * its policy is computed.
 */
#include "page_policy.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace sunhollow {

namespace {

// Changes bytes one for one and keeps the length, so an offset found in the copy is valid in the
// original.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// True when a tag's attribute text names a src attribute.
bool has_src_attribute(std::string_view attributes) {
  std::string a = lower(attributes);
  for (size_t at = a.find("src"); at != std::string::npos; at = a.find("src", at + 1)) {
    // Space must come before the name: in data-src the match follows a dash and does not count.
    bool starts = at == 0 || std::isspace(static_cast<unsigned char>(a[at - 1]));
    size_t after = at + 3;
    while (after < a.size() && std::isspace(static_cast<unsigned char>(a[after]))) ++after;
    if (starts && (after >= a.size() || a[after] == '=' || a[after] == '/' || a[after] == '>'))
      return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> inline_script_text(std::string_view html) {
  std::string haystack = lower(html);
  size_t pos = 0;
  while ((pos = haystack.find("<script", pos)) != std::string::npos) {
    size_t name_end = pos + 7;
    // "<scripts>" or "<script-x>" are other elements.
    if (name_end < haystack.size() &&
        !std::isspace(static_cast<unsigned char>(haystack[name_end])) &&
        haystack[name_end] != '>' && haystack[name_end] != '/') {
      pos = name_end;
      continue;
    }
    size_t tag_end = haystack.find('>', name_end);
    if (tag_end == std::string::npos) return std::nullopt;
    size_t close = haystack.find("</script", tag_end + 1);
    if (close == std::string::npos) return std::nullopt;
    // Cut from `html`, not from the lower-case copy, whose hash would differ.
    if (!has_src_attribute(html.substr(name_end, tag_end - name_end)))
      return std::string(html.substr(tag_end + 1, close - tag_end - 1));
    // Resuming at the closing tag keeps a "<script" inside the script's own text from being taken
    // for an element.
    pos = close;
  }
  return std::nullopt;
}

std::string script_hash_source(std::string_view script) {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(G_CHECKSUM_SHA256),
                                                             g_checksum_free);
  g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(script.data()),
                    static_cast<gssize>(script.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(sum.get(), digest, &length);
  std::unique_ptr<gchar, decltype(&g_free)> b64(g_base64_encode(digest, length), g_free);
  return "'sha256-" + std::string(b64.get()) + "'";
}

std::string content_security_policy(std::string_view html) {
  // Browsers that know hash sources ignore 'unsafe-inline' once a hash stands beside it.
  std::string script_src = "'self' 'unsafe-inline'";
  if (auto script = inline_script_text(html)) script_src += " " + script_hash_source(*script);
  // Nothing from outside the program: the digit face is embedded, so the page has
  // no reason to reach any other host, and no start sends the user's address out.
  return "default-src 'self'; script-src " + script_src +
         "; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:; "
         "media-src 'self'";
}

}  // namespace sunhollow
