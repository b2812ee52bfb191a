// Files the host keeps for the user in the user's data folder, written so that a
// crash or a power cut at any moment leaves either the old or the new content.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sunhollow {

// $XDG_DATA_HOME/sunhollow when XDG_DATA_HOME holds an absolute path, else
// $HOME/.local/share/sunhollow; nothing when neither is available.
std::optional<std::filesystem::path> user_data_folder();

// Replaces `path` with `text`: a new temporary file beside it (created, never
// opened through a link), written, flushed to the disk, renamed over `path`, and
// the folder flushed too. A link in place of `path` is replaced, not followed.
// The file is private to the user (0600); the folder is created when missing.
// Answers the errno of a failure.
std::optional<int> replace_file_durably(const std::filesystem::path& path, std::string_view text);

// The whole of the regular file at `path`, opened without following a link.
// Nothing when it is missing, a link or no regular file, larger than `max_bytes`,
// or unreadable.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_bytes);

}  // namespace sunhollow
