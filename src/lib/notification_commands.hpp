// The ringing alarm's desktop notification: shown beside the window, with Snooze and
// Stop buttons that reach the page as an event, for when the window cannot come
// forward (a locked screen, a desktop that refuses to raise it).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "command.hpp"
#include "linux/desktop_notification.hpp"

namespace sunhollow {

// The page event for a pressed button; its payload is "snooze" or "stop".
inline constexpr std::string_view kNotificationActionEvent = "sunhollow-notification-action";

// Sends one page event: its name and its payload as JSON text.
using EmitEvent = std::function<void(std::string_view event, const std::string& payload_json)>;

// The alarm notification as this application sends it, reporting the presses of its
// Snooze and Stop buttons through `emit`.
std::unique_ptr<DesktopNotification> make_alarm_notification(EmitEvent emit);

// show_alarm_notification and close_alarm_notification; both start on the UI thread
// and answer there once the notification service has replied.
void add_notification_commands(CommandTable& table);

}  // namespace sunhollow
