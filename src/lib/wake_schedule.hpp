// The wake schedule record and its exact text form, shared by the user status file
// and the shared schedule file that the Wake Helper reads as root.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sunhollow {

struct WakeSchedule {
  std::optional<std::string> next_wake;   // local "%Y-%m-%dT%H:%M:%S", null: nothing pending
  bool enabled = false;                   // exactly whether next_wake is set, when we write it
  std::optional<std::string> alarm_time;  // "HH:MM"
  std::optional<std::string> label;
};

struct JsonError {
  std::string text;  // "JSON error: {error}"
};

// The six-line document: nextWake and enabled first, so the apply script finds them
// in the first 4096 bytes however long the label is; two-space indentation; UTF-8
// kept; no newline after the closing brace. `enabled` follows `next_wake`.
std::variant<std::string, JsonError> wake_schedule_json(
    const std::optional<std::string>& next_wake, const std::optional<std::string>& alarm_time,
    const std::optional<std::string>& label);

// Reads a shared schedule file's content: a JSON object whose `enabled` is a
// boolean; the three texts may be missing, null or strings; other members are
// ignored. Nothing when the text does not fit.
std::optional<WakeSchedule> parse_wake_schedule(std::string_view text);

}  // namespace sunhollow
