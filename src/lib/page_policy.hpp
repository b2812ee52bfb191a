// The content security policy sent with the entry page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sunhollow {

// The text between the opening and closing tags of the document's first script
// element that has no src attribute.
std::optional<std::string> inline_script_text(std::string_view html);

// The CSP source form of a script's SHA-256: 'sha256-BASE64'.
std::string script_hash_source(std::string_view script);

// The policy for a document: the fixed directives, with the hash of the
// document's own inline script added to script-src, so it can never go stale.
std::string content_security_policy(std::string_view html);

}  // namespace sunhollow
