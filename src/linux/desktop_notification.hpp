// One desktop notification at a time through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus), with buttons whose presses come
// back as action names. Every D-Bus call is asynchronous and answered on the main
// context the object was created on, so a slow service never blocks the window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux/answer.hpp"

namespace sunhollow {

// Who the notification comes from, as the service shows it.
struct NotificationSender {
  std::string app_name;
  std::string icon;           // an icon name from the icon theme
  std::string desktop_entry;  // the desktop entry's name without ".desktop"
};

struct NotificationAction {
  std::string key;    // what a press reports
  std::string label;  // what the button says
};

struct NotificationContent {
  std::string title;  // plain text
  std::string body;   // plain text; escaped where the service reads markup
  std::vector<NotificationAction> actions;
};

class DesktopNotification {
 public:
  // Null on success, else the error text for the page.
  using Done = std::function<void(Answer)>;
  using ActionHandler = std::function<void(const std::string& key)>;

  // `on_action` hears the key of a pressed button of our own notification, sent by
  // the service that showed it; never for anything else.
  DesktopNotification(NotificationSender sender, ActionHandler on_action);
  // Closes a notification still shown: its buttons would do nothing once we are gone.
  ~DesktopNotification();
  DesktopNotification(const DesktopNotification&) = delete;
  DesktopNotification& operator=(const DesktopNotification&) = delete;

  // Shows `content`, replacing our notification if one is shown. Calls run one after
  // the other in the order they were made, so each replaces the one before it.
  // Errors: "Cannot show notification: {error}".
  void show(NotificationContent content, Done done);
  // Closes our notification; nothing to do when none is shown.
  // Errors: "Cannot close notification: {error}".
  void close(Done done);

  // The service's id of the notification shown now, 0 when none is.
  std::uint32_t shown_id() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace sunhollow
