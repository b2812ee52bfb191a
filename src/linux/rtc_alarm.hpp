// Reading back the RTC alarm that the Wake Helper programmed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace sunhollow {

// The programmed wake as seconds since the epoch, from a wakealarm file: decimal
// digits with an optional final newline. Nothing when the file is missing, is not a
// regular file, holds no wake ("" or "0") or holds anything else. Never blocks
// beyond one short read.
std::optional<std::int64_t> read_rtc_wakealarm(const std::filesystem::path& path);

}  // namespace sunhollow
