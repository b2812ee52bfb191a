// Writing the two wake schedule files: the shared one that the Wake Helper reads as
// root, and the user's own status file for other desktop components.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "linux/wake_paths.hpp"

namespace sunhollow {

// The operating system's description of an errno value ("Permission denied"): the
// one form every wake error text uses for {error}.
std::string os_error_text(int error_number);

// Rewrites the shared schedule file in place. It never creates the file: only the
// installer may, inside the root-owned shared directory. A link in its place
// counts as missing and is not written through; a FIFO or any other file that is
// not a regular one is refused without being opened, so nothing here can wait.
// Answers an error text, or nothing on success.
std::optional<std::string> write_schedule(const WakePaths& paths, std::string_view text);

// $XDG_CONFIG_HOME when it holds an absolute path, else $HOME/.config; nothing when
// neither is available.
std::optional<std::filesystem::path> user_config_dir();

// Writes <config>/sunhollow/next-alarm.json through a temporary file and a rename, so
// a reader never sees half a document. Answers an error text, or nothing on success.
std::optional<std::string> write_user_status(std::string_view text);

}  // namespace sunhollow
