// Whether the Wake Helper is installed and watching, and what its log says last.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "linux/wake_paths.hpp"

namespace sunhollow {

// Both the apply script and the path unit exist (links followed). The service unit
// and the shared schedule file are not looked at.
bool helper_installed(const WakePaths& paths);

// `systemctl is-active --quiet sunhollow-wake.path`, found through PATH, with the
// host's environment and standard streams. False when it cannot be started.
bool helper_active();

// True when `text` is well-formed UTF-8 (NUL is a valid character).
bool is_valid_utf8(std::string_view text);

// `bytes` as UTF-8, each ill-formed sequence (its maximal valid prefix) replaced by
// U+FFFD, the way output of another program is shown.
std::string utf8_lossy(std::string_view bytes);

// The whole regular file as UTF-8 text, opened without following a link or
// waiting; nothing when it is missing, a link or no regular file, larger than
// `max_bytes`, unreadable or not UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path, std::size_t max_bytes);

// The last bytes of a file, and whether the file holds more before them.
struct FileTail {
  std::string bytes;
  bool cut = false;
};

// At most the last `max_bytes` of the regular file at `path`, opened without
// following a link or waiting; nothing when it is missing, a link or no regular
// file, or unreadable. A log of any size costs no more than the bound.
std::optional<FileTail> read_regular_tail(const std::filesystem::path& path, std::size_t max_bytes);

// How much of the helper's log is read for its last lines: the apply script's
// lines are well under a hundred bytes, so ten of them fit many times over.
constexpr std::size_t kLogTailMaxBytes = 64 * 1024;

// The largest shared schedule file read back: the document with the longest
// label, every character of it escaped, is well below this.
constexpr std::size_t kScheduleMaxBytes = 64 * 1024;

// The last `count` lines of `text` joined with "\n" and no newline at the end. A CR
// before a newline is dropped, a last line without a newline counts, and a final
// newline adds no empty line.
std::string last_lines(std::string_view text, std::size_t count);

// The last 10 lines of what `tail` holds of a log, as read_log_tail answers them.
std::optional<std::string> log_tail_from(const FileTail& tail);

// The last 10 lines of the helper's log, read from its last kLogTailMaxBytes
// only (a line cut by that window is left out); nothing when the log is missing,
// a link or no regular file, unreadable, or what is read is not UTF-8.
std::optional<std::string> read_log_tail(const WakePaths& paths);

}  // namespace sunhollow
