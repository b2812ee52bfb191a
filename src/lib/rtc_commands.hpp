// Reading back the wake the RTC holds, so the page can show whether the Wake Helper's
// programming took effect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "command.hpp"
#include "linux/wake_paths.hpp"

namespace sunhollow {

// `seconds` since the epoch as local date-time text YYYY-MM-DDTHH:MM:SS; nothing
// when the local calendar cannot hold it.
std::optional<std::string> local_date_time(std::int64_t seconds);

// The programmed RTC wake as local date-time text, or null. Never fails.
Answer rtc_wake(const WakePaths& paths);

// Registers get_rtc_wake (UI thread; one short file read).
void add_rtc_commands(CommandTable& table, const WakePaths& paths = WakePaths());

}  // namespace sunhollow
