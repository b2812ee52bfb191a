/*
 * Reads the RTC's programmed wake as epoch seconds and hands it to the page as local date-time
 * text, with null both for no readable wake and for a time that has no such text.
 */
#include "rtc_commands.hpp"

#include <ctime>
#include <limits>

#include "linux/rtc_alarm.hpp"
#include "wake_commands.hpp"

namespace sunhollow {

std::optional<std::string> local_date_time(std::int64_t seconds) {
  // The upper bound matters where time_t is narrower than 64 bits: the cast below would otherwise
  // change the value.
  if (seconds < 0 || seconds > std::numeric_limits<std::time_t>::max()) return std::nullopt;
  const std::time_t instant = static_cast<std::time_t>(seconds);
  std::tm wall{};
  if (localtime_r(&instant, &wall) == nullptr) return std::nullopt;
  // Four-digit years only: the page reads the text back with a fixed pattern.
  if (wall.tm_year + 1900 > 9999) return std::nullopt;
  return format_wall_time(wall);
}

Answer rtc_wake(const WakePaths& paths) {
  auto seconds = read_rtc_wakealarm(paths.rtc_wakealarm);
  if (!seconds) return Answer::value(nullptr);
  auto text = local_date_time(*seconds);
  return Answer::value(text ? Json(*text) : Json(nullptr));
}

void add_rtc_commands(CommandTable& table, const WakePaths& paths) {
  table.add({"get_rtc_wake", {}, on_ui([paths](const Args&, CommandContext&) {
               return rtc_wake(paths);
             })});
}

}  // namespace sunhollow
