// Any bytes through the host's schedule and backup handling, short of the disk.
// The first byte chooses what the rest is:
//   0: the content of a shared schedule file, as the status reads it back;
//   1: three texts (nextWake, alarmTime, label, split at 0xFF bytes) written as
//      the schedule document;
//   2: a backup text the page hands over;
//   3: a log, of which a window of its last bytes is read for its tail.
// Beyond the sanitizers' own checks, each path's promises are checked.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/alarm_backup_commands.hpp"
#include "lib/wake_commands.hpp"
#include "lib/wake_schedule.hpp"
#include "linux/helper_presence.hpp"

namespace {

using sunhollow::Json;

void check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t end = text.find(at);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// Whether every byte matches the apply script's pattern for nextWake.
bool has_wake_pattern(std::string_view t) {
  if (t.size() != 19) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char want = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '0';
    if (want == '0' ? (t[i] < '0' || t[i] > '9') : t[i] != want) return false;
  }
  return true;
}

int number(std::string_view t, std::size_t at, std::size_t count) {
  return std::atoi(std::string(t.substr(at, count)).c_str());
}

// The written document holds the three texts as given and reads back the same.
void check_document(const std::optional<std::string>& next, const std::optional<std::string>& time,
                    const std::optional<std::string>& label) {
  auto written = sunhollow::wake_schedule_json(next, time, label);
  check(std::holds_alternative<std::string>(written));
  const std::string& text = std::get<std::string>(written);
  check(sunhollow::is_valid_utf8(text));
  auto back = sunhollow::parse_wake_schedule(text);
  check(back.has_value());
  check(back->enabled == next.has_value());
  // Bad bytes become U+FFFD; well-formed texts come back as they went in.
  auto same = [](const std::optional<std::string>& in, const std::optional<std::string>& out) {
    if (!in) return !out;
    if (!out) return false;
    return !sunhollow::is_valid_utf8(*in) || *in == *out;
  };
  check(same(next, back->next_wake) && same(time, back->alarm_time) && same(label, back->label));
  // The apply script reads the first 4096 bytes: a valid wake and the enabled
  // flag are on lines 2 and 3 whatever the label.
  if (next && sunhollow::is_wake_date_time(*next)) {
    const std::string head = "{\n  \"nextWake\": \"" + *next + "\",\n  \"enabled\": true,\n";
    check(text.compare(0, head.size(), head) == 0 && head.size() < 4096);
  }
}

void schedule_file(std::string_view content) {
  auto schedule = sunhollow::parse_wake_schedule(content);
  if (!schedule) return;
  check_document(schedule->next_wake, schedule->alarm_time, schedule->label);
}

void three_texts(std::string_view input) {
  const auto parts = split(input, '\xFF');
  auto part = [&](std::size_t i) -> std::optional<std::string> {
    if (i >= parts.size() || parts[i] == "\xFE") return std::nullopt;  // 0xFE alone: null
    return std::string(parts[i]);
  };
  const auto next = part(0), time = part(1), label = part(2);
  check_document(next, time, label);
  // The date-time check against GLib's calendar, for every text of the pattern.
  if (next) {
    const bool valid = sunhollow::is_wake_date_time(*next);
    if (!has_wake_pattern(*next)) {
      check(!valid);
    } else {
      const std::string_view t = *next;
      const int year = number(t, 0, 4), month = number(t, 5, 2), day = number(t, 8, 2);
      const int hour = number(t, 11, 2), minute = number(t, 14, 2), second = number(t, 17, 2);
      GDateTime* date = year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
                                hour <= 23 && minute <= 59 && second <= 59
                            ? g_date_time_new_utc(year, month, day, hour, minute, second)
                            : nullptr;
      check(valid == (date != nullptr));
      if (date != nullptr) g_date_time_unref(date);
    }
  }
  if (time && sunhollow::is_time_of_day(*time)) {
    check(time->size() == 5 && (*time)[2] == ':');
    check(number(*time, 0, 2) <= 23 && number(*time, 3, 2) <= 59);
  }
}

void backup_text(std::string_view text) {
  const auto refusal = sunhollow::alarm_backup_refusal(text);
  const Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!refusal) {
    // What is kept is what a load gives back to the page: a list, as UTF-8, whole.
    check(parsed.is_array());
    check(text.find('\0') == std::string_view::npos);
    check(sunhollow::is_valid_utf8(text));
    check(text.size() <= sunhollow::kMaxBackupBytes);
  } else {
    check(*refusal == "The alarm backup must be a JSON list" ||
          refusal->rfind("The alarm backup is larger than ", 0) == 0);
    check(!parsed.is_array() || text.find('\0') != std::string_view::npos);
  }
}

void log_window(std::string_view input) {
  if (input.empty()) return;
  const std::size_t window = 1 + static_cast<unsigned char>(input[0]) % 64;
  const std::string_view log = input.substr(1);
  sunhollow::FileTail tail;
  tail.cut = log.size() > window;
  tail.bytes = std::string(tail.cut ? log.substr(log.size() - window) : log);
  const auto shown = sunhollow::log_tail_from(tail);
  if (!tail.cut) {
    // The whole log read: exactly the last lines of it, when it is UTF-8.
    check(shown.has_value() == sunhollow::is_valid_utf8(log));
    if (shown) check(*shown == sunhollow::last_lines(log, 10));
    return;
  }
  // Nothing shown is no line at all (the window held only the end of one).
  if (!shown || shown->empty()) return;
  check(sunhollow::is_valid_utf8(*shown));
  const auto lines = split(*shown, '\n');
  check(lines.size() <= 10);
  if (!sunhollow::is_valid_utf8(log)) return;
  // Every line shown is one of the log's last ten, in order, and only the first
  // may be the end of a line longer than the window.
  const std::string whole = sunhollow::last_lines(log, 10);
  const auto last = split(whole, '\n');
  check(lines.size() <= last.size());
  const std::size_t offset = last.size() - lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view want = last[offset + i];
    if (i == 0 && tail.bytes.find('\n') == std::string::npos)
      check(want.size() >= lines[i].size() &&
            want.compare(want.size() - lines[i].size(), lines[i].size(), lines[i]) == 0);
    else
      check(lines[i] == want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      schedule_file(rest);
      break;
    case 1:
      three_texts(rest);
      break;
    case 2:
      backup_text(rest);
      break;
    default:
      log_window(rest);
      break;
  }
  return 0;
}
