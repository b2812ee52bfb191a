/*
 * Plans the next wake from the page's arguments, writes it as a JSON schedule for the Wake Helper,
 * and reports on, installs or removes that helper. schedule_wake works out the date itself, using
 * local_instant to tell whether the time still lies ahead today, while update_wake_schedule takes
 * a finished date-time and checks its format. Both build their document with wake_schedule_json,
 * and wake_helper_status parses the stored schedule back.
 */
#include "wake_commands.hpp"

#include <cstdio>
#include <string_view>
#include <vector>

#include "assets.hpp"
#include "linux/helper_presence.hpp"
#include "linux/privileged.hpp"
#include "linux/wake_files.hpp"
#include "shell/echo.hpp"
#include "wake_schedule.hpp"

namespace sunhollow {

namespace {

// Two is the minimum width: 7 gives "07", while 100 stays "100", so schedule_wake's refusal shows
// an hour out of range as it came. The buffer holds the 20 digits of the largest 64-bit value.
std::string two_digits(std::uint64_t n) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%02llu", static_cast<unsigned long long>(n));
  return buffer;
}

// tm_isdst, tm_wday and tm_yday are left out: schedule_wake leaves them zero in its wall time,
// while localtime_r fills them in.
bool same_wall_time(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
         a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// The calendar day after `wall`, at the same time of day. Done on the civil calendar
// (UTC arithmetic), so no time zone shift can move the hour.
std::tm next_day(const std::tm& wall) {
  std::tm day{};
  day.tm_year = wall.tm_year;
  day.tm_mon = wall.tm_mon;
  // timegm normalizes a day past the month's end: 31 January becomes day 32, which reads back as 1
  // February, and 31 December rolls the year as well.
  day.tm_mday = wall.tm_mday + 1;
  day.tm_hour = 12;
  std::time_t t = timegm(&day);
  std::tm normal{};
  gmtime_r(&t, &normal);
  std::tm out = wall;
  out.tm_year = normal.tm_year;
  out.tm_mon = normal.tm_mon;
  out.tm_mday = normal.tm_mday;
  return out;
}

// Reads without a bounds check, so the caller must first make sure text has at least at + count
// characters. value is usable only when this returns true, as a failure can leave a partial number
// in it.
bool digits_at(std::string_view text, std::size_t at, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool is_leap_year(int year) {
  // Century years need the 400 rule: 2000 is a leap year and 1900 is not, so is_wake_date_time
  // accepts 2000-02-29 and refuses 1900-02-29.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The refusal of a text argument whose value does not have its one format, in the
// words the command surface uses for a value out of range.
std::string refused_value(const char* key, const std::string& value, const char* expected) {
  // The replace handler turns invalid UTF-8 into U+FFFD; with the default one dump would throw
  // instead of producing this message.
  return std::string("invalid args `") + key +
         "` for command `update_wake_schedule`: " + "invalid value: string " +
         shell::echo_input(Json(value).dump(-1, ' ', false, Json::error_handler_t::replace)) +
         ", expected " + expected;
}

std::vector<StagedFile> helper_files_to_stage() {
  std::vector<StagedFile> files;
  for (const auto& file : embedded::helper_files()) files.push_back({file.name, file.text});
  return files;
}

}  // namespace

// mktime is asked for each reading of the daylight-saving flag and only answers that
// land on the wall time asked for count: for a time in a gap, every answer is shifted
// out of it.
std::optional<std::time_t> local_instant(const std::tm& wall) {
  std::optional<std::time_t> earliest;
  // In a repeated hour the flag picks the instant: if clocks go back from 03:00 to 02:00, 02:30
  // with isdst 1 is one hour before 02:30 with isdst 0, and the earlier one is kept below. A fresh
  // probe is needed each time because mktime rewrites its argument.
  for (int isdst : {-1, 0, 1}) {
    std::tm probe = wall;
    probe.tm_isdst = isdst;
    std::time_t t = std::mktime(&probe);
    if (t == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    if (localtime_r(&t, &back) == nullptr || !same_wall_time(back, wall)) continue;
    if (!earliest || t < *earliest) earliest = t;
  }
  return earliest;
}

std::string format_wall_time(const std::tm& wall) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", wall.tm_year + 1900,
                wall.tm_mon + 1, wall.tm_mday, wall.tm_hour, wall.tm_min, wall.tm_sec);
  return buffer;
}

bool is_wake_date_time(std::string_view text) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':')
    return false;
  int year, month, day, hour, minute, second;
  if (!digits_at(text, 0, 4, year) || !digits_at(text, 5, 2, month) ||
      !digits_at(text, 8, 2, day) || !digits_at(text, 11, 2, hour) ||
      !digits_at(text, 14, 2, minute) || !digits_at(text, 17, 2, second))
    return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Year 0 is in no calendar the apply script or GLib reads.
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  const int last = kDays[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0);
  return day <= last && hour <= 23 && minute <= 59 && second <= 59;
}

bool is_time_of_day(std::string_view text) {
  int hour, minute;
  // The chain stops at the first failure, so text of another length is never indexed and minute is
  // never read unset.
  return text.size() == 5 && text[2] == ':' && digits_at(text, 0, 2, hour) &&
         digits_at(text, 3, 2, minute) && hour <= 23 && minute <= 59;
}

Json to_json(const WakeHelperStatus& status) {
  Json out = Json::object();
  out["installed"] = status.installed;
  out["daemon_loaded"] = status.daemon_loaded;
  out["has_schedule"] = status.has_schedule;
  out["next_wake"] = status.next_wake ? Json(*status.next_wake) : Json(nullptr);
  out["log_tail"] = status.log_tail ? Json(*status.log_tail) : Json(nullptr);
  return out;
}

Answer schedule_wake(const WakePaths& paths, std::uint64_t hour, std::uint64_t minute,
                     std::time_t now) {
  if (hour >= 24 || minute >= 60)
    return Answer::error("Invalid time " + two_digits(hour) + ":" + two_digits(minute));

  std::tm today{};
  if (localtime_r(&now, &today) == nullptr) return Answer::error("Invalid time zone");
  std::tm wall{};
  wall.tm_year = today.tm_year;
  wall.tm_mon = today.tm_mon;
  wall.tm_mday = today.tm_mday;
  wall.tm_hour = static_cast<int>(hour);
  wall.tm_min = static_cast<int>(minute);
  wall.tm_sec = 0;
  auto instant = local_instant(wall);
  // A time that has passed, equals the current second or does not exist today moves to tomorrow:
  // at 07:30:00 a request for 07:30 gives the next day, at 07:29:59 it gives today.
  if (!instant || *instant <= now) wall = next_day(wall);
  const std::string wake = format_wall_time(wall);

  auto document =
      wake_schedule_json(wake, two_digits(hour) + ":" + two_digits(minute), std::nullopt);
  if (auto* error = std::get_if<JsonError>(&document)) return Answer::error(error->text);
  if (auto error = write_schedule(paths, std::get<std::string>(document)))
    return Answer::error(*error);
  return Answer::value("Wake scheduled for " + wake);
}

Answer update_wake_schedule(const WakePaths& paths, const std::optional<std::string>& next_wake,
                            const std::optional<std::string>& alarm_time,
                            const std::optional<std::string>& label) {
  // Both texts are checked before anything is written, so a refusal leaves the stored schedule as
  // it was. Null passes: a null nextWake still goes through the writes below and is reported as
  // disabling the schedule.
  if (next_wake && !is_wake_date_time(*next_wake))
    return Answer::error(refused_value("nextWake", *next_wake, "a date-time YYYY-MM-DDTHH:MM:SS"));
  if (alarm_time && !is_time_of_day(*alarm_time))
    return Answer::error(refused_value("alarmTime", *alarm_time, "a time of day HH:MM"));
  const std::string success =
      next_wake ? "Wake schedule updated: " + *next_wake : std::string("Wake schedule disabled");
  auto document = wake_schedule_json(next_wake, alarm_time, label);
  if (auto* error = std::get_if<JsonError>(&document)) return Answer::error(error->text);
  const auto& text = std::get<std::string>(document);
  // The two files are independent: the RTC wake must not be lost because the
  // user's own status file could not be written, nor the other way round. The
  // shared one goes first, as it is the one that wakes the machine.
  std::optional<std::string> shared_error;
  // A missing helper is not an error: the shared file is skipped and the user's status is still
  // written.
  if (helper_installed(paths)) shared_error = write_schedule(paths, text);
  const std::optional<std::string> user_error = write_user_status(text);
  // By now each write that applies has been tried, so a single error does not mean that nothing
  // was saved.
  if (user_error && shared_error) return Answer::error(*user_error + "; " + *shared_error);
  if (user_error) return Answer::error(*user_error);
  if (shared_error) return Answer::error(*shared_error);
  return Answer::value(success);
}

WakeHelperStatus wake_helper_status(const WakePaths& paths) {
  WakeHelperStatus status;
  status.installed = helper_installed(paths);
  status.daemon_loaded = helper_active();
  // A file that cannot be read or parsed is not reported as an error; next_wake and has_schedule
  // then keep their initial values.
  if (auto content = read_utf8_file(paths.schedule_file(), kScheduleMaxBytes)) {
    if (auto schedule = parse_wake_schedule(*content)) {
      status.next_wake = schedule->next_wake;
      // next_wake is passed on even from a disabled schedule, so has_schedule needs both a time
      // and the enabled flag.
      status.has_schedule = schedule->next_wake.has_value() && schedule->enabled;
    }
  }
  status.log_tail = read_log_tail(paths);
  return status;
}

Answer install_wake_helper() {
  auto files = helper_files_to_stage();
  Answer result = run_privileged("install.sh", "Installation", files);
  if (!result.ok()) return result;
  return Answer::value("Wake Helper installed successfully.\n" + result.text());
}

Answer uninstall_wake_helper() {
  auto files = helper_files_to_stage();
  Answer result = run_privileged("uninstall.sh", "Uninstallation", files);
  if (!result.ok()) return result;
  return Answer::value("Wake Helper uninstalled successfully.");
}

// The handlers capture paths by value because they outlive this call.
void add_wake_commands(CommandTable& table, const WakePaths& paths) {
  table.add({"schedule_wake",
             {{"hour", ArgType::U8}, {"minute", ArgType::U8}},
             on_ui([paths](const Args& args, CommandContext&) {
               return schedule_wake(paths, args.integer("hour"), args.integer("minute"),
                                    std::time(nullptr));
             })});
  table.add({"update_wake_schedule",
             {{"nextWake", ArgType::TextOrNull},
              {"alarmTime", ArgType::TextOrNull},
              {"label", ArgType::TextOrNull, kLabelMaxChars}},
             on_ui([paths](const Args& args, CommandContext&) {
               return update_wake_schedule(paths, args.text("nextWake"), args.text("alarmTime"),
                                           args.text("label"));
             })});
  // systemctl may wait on a hung service manager: off the UI thread, so the
  // window and every other command go on meanwhile.
  table.add({"get_wake_helper_status", {}, status_query([paths](const Args&) {
               return Answer::value(to_json(wake_helper_status(paths)));
             })});
  table.add({"is_wake_helper_installed", {}, on_ui([paths](const Args&, CommandContext&) {
               return Answer::value(helper_installed(paths));
             })});
  // install_wake_helper returns only once run_privileged has its result, so it must not hold up
  // the UI thread.
  table.add({"install_wake_helper", {}, in_background([](const Args&) {
               return install_wake_helper();
             })});
  table.add({"uninstall_wake_helper", {}, in_background([](const Args&) {
               return uninstall_wake_helper();
             })});
}

}  // namespace sunhollow
