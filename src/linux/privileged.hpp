// Running one of the Wake Helper's scripts as root through pkexec, from a private
// staging directory that holds the helper's files.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace sunhollow {

struct StagedFile {
  std::string_view name;
  std::string_view text;
};

// Success carries the script's standard output; failure the complete error text.
struct PrivilegedOutput {
  std::string text;
};
struct PrivilegedError {
  std::string text;
};
using PrivilegedResult = std::variant<PrivilegedOutput, PrivilegedError>;

// Stages `files` (in order, each a new file) in a fresh 0700 directory
// "sunhollow-helper-XXXXXX" under $TMPDIR or /tmp, runs
// `pkexec /bin/bash <dir>/<script> <dir>` with empty input, and removes the
// directory again whatever happened. `label` names the action in error texts
// ("Installation"). Blocks until pkexec ends, which includes the time the user
// spends in the authentication dialog: call it off the UI thread.
PrivilegedResult run_privileged(std::string_view script, std::string_view label,
                                std::span<const StagedFile> files);

}  // namespace sunhollow
