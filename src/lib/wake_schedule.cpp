#include "wake_schedule.hpp"

#include "command.hpp"

namespace sunhollow {

namespace {

Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Missing and null both read as null; anything but a string is refused.
bool read_text_member(const Json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    out.reset();
    return true;
  }
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::variant<std::string, JsonError> wake_schedule_json(
    const std::optional<std::string>& next_wake, const std::optional<std::string>& alarm_time,
    const std::optional<std::string>& label) {
  Json document = Json::object();
  document["nextWake"] = text_or_null(next_wake);
  document["enabled"] = next_wake.has_value();
  document["alarmTime"] = text_or_null(alarm_time);
  document["label"] = text_or_null(label);
  try {
    // A label with bytes that are not UTF-8 would otherwise cost the user the
    // whole wake; the bad bytes become U+FFFD and the schedule still goes out.
    return document.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const Json::exception& e) {
    return JsonError{std::string("JSON error: ") + e.what()};
  }
}

std::optional<WakeSchedule> parse_wake_schedule(std::string_view text) {
  Json document = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;  // a parse failure is "discarded"
  auto enabled = document.find("enabled");
  if (enabled == document.end() || !enabled->is_boolean()) return std::nullopt;
  WakeSchedule schedule;
  schedule.enabled = enabled->get<bool>();
  if (!read_text_member(document, "nextWake", schedule.next_wake) ||
      !read_text_member(document, "alarmTime", schedule.alarm_time) ||
      !read_text_member(document, "label", schedule.label))
    return std::nullopt;
  return schedule;
}

}  // namespace sunhollow
