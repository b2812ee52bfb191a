// The wake commands: handing the next wake time to the Wake Helper, reporting the
// helper's state, and installing or removing it with root rights.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "command.hpp"
#include "linux/wake_paths.hpp"

namespace sunhollow {

struct WakeHelperStatus {
  bool installed = false;
  bool daemon_loaded = false;
  bool has_schedule = false;
  std::optional<std::string> next_wake;
  std::optional<std::string> log_tail;
};

// The instant of a local wall time: the earlier one when the wall time happens twice
// (the first pass of a repeated hour, the rule the page and the apply script share,
// tested against one table: tests/shared/repeated-hour.json); nothing when it falls
// into a daylight-saving gap.
std::optional<std::time_t> local_instant(const std::tm& wall);

// A local wall time as YYYY-MM-DDTHH:MM:SS, the form the wake schedule and the page use.
std::string format_wall_time(const std::tm& wall);

// Members in the order installed, daemon_loaded, has_schedule, next_wake, log_tail.
Json to_json(const WakeHelperStatus& status);

// Next occurrence of hour:minute local time after `now`: today when that wall time
// exists and lies strictly later (the earlier instant of a repeated hour), else the
// same wall time on the next calendar day. Writes only the shared schedule file.
Answer schedule_wake(const WakePaths& paths, std::uint64_t hour, std::uint64_t minute,
                     std::time_t now);

// True for a real local date-time in the one form the schedule holds,
// YYYY-MM-DDTHH:MM:SS (the apply script reads nothing else).
bool is_wake_date_time(std::string_view text);

// True for a time of day HH:MM, 00:00 to 23:59.
bool is_time_of_day(std::string_view text);

// Refuses a `next_wake` or `alarm_time` not in its one form. Writes the shared
// file when the helper is installed and the user status file, each whatever
// became of the other; answers the one failure, or both joined by "; ".
Answer update_wake_schedule(const WakePaths& paths, const std::optional<std::string>& next_wake,
                            const std::optional<std::string>& alarm_time,
                            const std::optional<std::string>& label);

// Never fails: every problem reads as false or null.
WakeHelperStatus wake_helper_status(const WakePaths& paths);

Answer install_wake_helper();
Answer uninstall_wake_helper();

// The longest label update_wake_schedule takes, in characters: far above what the
// editor lets anyone type, far below what would stall the window to write out.
constexpr std::size_t kLabelMaxChars = 1024;

// Registers schedule_wake, update_wake_schedule and is_wake_helper_installed (UI
// thread) and get_wake_helper_status, install_wake_helper and
// uninstall_wake_helper (background tasks; they never touch the window).
void add_wake_commands(CommandTable& table, const WakePaths& paths = WakePaths());

}  // namespace sunhollow
