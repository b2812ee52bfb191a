// The user's own alarm sounds: copies of chosen audio files kept in the data
// folder, named by a hash of their content, so a moved file or a removed disk
// never silences an alarm; and the one way the page reads them back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "linux/answer.hpp"
#include "linux/unique_fd.hpp"

namespace sunhollow {

// Larger files are refused: an alarm sound is seconds or minutes long, and the
// page decodes the whole file into memory.
inline constexpr std::uint64_t kMaxSoundBytes = 50ull * 1024 * 1024;

// The error text for a file over kMaxSoundBytes; the page recognises it by its start.
inline constexpr std::string_view kSoundTooLargeText = "The sound file is larger than 50 MB";

// user_data_folder()/sounds; nothing when there is no data folder.
std::optional<std::filesystem::path> user_sounds_folder();

// A copy's name: 64 lower-case hex digits (SHA-256 of the content), a dot and
// an extension of 1 to 5 lower-case letters or digits. Nothing else is served.
bool is_sound_file_name(std::string_view name);

// Copies the regular file at `source` into `folder` (created when missing) under
// its content name, reusing a copy already there. The source is opened without
// following a link and without blocking on a FIFO; a link, a folder or any other
// non-regular file, and a file over kMaxSoundBytes, are refused. Answers
// { "file": the copy's name, "name": the source's file name for display } or the
// error text.
Answer import_sound_file(const std::filesystem::path& source, const std::filesystem::path& folder);

struct OpenSoundFile {
  UniqueFd fd;
  std::uint64_t size = 0;
  std::string content_type;
};

// Opens the copy named `name` in `folder` for reading: the name must have the
// content-name form, the folder is not reached through a link, the file itself
// is no link and is a regular file. Nothing otherwise.
std::optional<OpenSoundFile> open_sound_file(const std::filesystem::path& folder,
                                             std::string_view name);

}  // namespace sunhollow
