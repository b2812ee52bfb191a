// Running one of the Wake Helper's scripts as root through pkexec, from a private
// staging directory that holds the helper's files.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "linux/answer.hpp"

namespace sunhollow {

struct StagedFile {
  std::string_view name;
  std::string_view text;
};

// Stages `files` (in order, each a new file) in a fresh 0700 directory
// "sunhollow-helper-XXXXXX" under $TMPDIR or /tmp, runs
// `pkexec /bin/bash <dir>/<script> <dir>` with empty input, and removes the
// directory again whatever happened. Success carries the script's standard
// output as text; failure the complete error text. `label` names the action in error texts
// ("Installation"). Blocks until pkexec ends, which includes the time the user
// spends in the authentication dialog: call it off the UI thread.
//
// One run at a time: a call while another runs answers at once with
// "{label} not started: another installation or removal of the Wake Helper is
// still running.", and after end_privileged_run every call is refused.
Answer run_privileged(std::string_view script, std::string_view label,
                      std::span<const StagedFile> files);

// For quitting: refuses later runs, ends the running pkexec's process group
// (SIGTERM, then SIGKILL after `grace`) and waits up to `grace` again for its
// run to remove the staging directory; removes the directory itself if the run
// is still not done.
void end_privileged_run(std::chrono::milliseconds grace);

}  // namespace sunhollow
