/*
 * Builds the ringing alarm's notification and registers the two commands that show and close it. A
 * show request turns its arguments into a title, a body and a row of buttons, then hands its
 * responder to the notification object in the command context, which answers later. A press
 * travels the other way: the object reports the button's key to the callback, which forwards it as
 * a page event.
 */
#include "notification_commands.hpp"

#include <optional>
#include <utility>

#include "app_info.hpp"

namespace sunhollow {

namespace {

constexpr char kSnooze[] = "snooze";
constexpr char kStop[] = "stop";

// The command's answer when the host was started without the notification object.
constexpr char kUnavailable[] = "Desktop notifications are not available";

}  // namespace

std::unique_ptr<DesktopNotification> make_alarm_notification(EmitEvent emit) {
  NotificationSender sender{std::string(kProductName), std::string(kApplicationId),
                            std::string(kApplicationId)};
  // The callback owns the moved `emit`, so it can run long after this function has returned.
  // Dumping the key as JSON adds the quotes: snooze is sent as "snooze".
  return std::make_unique<DesktopNotification>(std::move(sender),
                                               [emit = std::move(emit)](const std::string& key) {
                                                 // Only the two buttons we offer mean anything to
                                                 // the page.
                                                 if (key != kSnooze && key != kStop) return;
                                                 emit(kNotificationActionEvent, Json(key).dump());
                                               });
}

void add_notification_commands(CommandTable& table) {
  table.add({"show_alarm_notification",
             {{"title", ArgType::Text},
              {"body", ArgType::Text},
              {"snooze", ArgType::Bool},
              {"snoozeLabel", ArgType::TextOrNull},
              {"stopLabel", ArgType::TextOrNull}},
             async([](const Args& args, CommandContext& context, Respond respond) {
               if (context.notification == nullptr) return respond(Answer::error(kUnavailable));
               // Title and body are declared Text, not TextOrNull, and are therefore dereferenced
               // without a check.
               NotificationContent content{*args.text("title"), *args.text("body"), {}};
               // The page passes the labels in its language; English otherwise.
               if (args.flag("snooze"))
                 content.actions.push_back({kSnooze, args.text("snoozeLabel").value_or("Snooze")});
               // Stop is offered on every alarm, after Snooze when there is one.
               content.actions.push_back({kStop, args.text("stopLabel").value_or("Stop")});
               context.notification->show(std::move(content), std::move(respond));
             })});
  table.add({"close_alarm_notification",
             {},
             async([](const Args&, CommandContext& context, Respond respond) {
               if (context.notification == nullptr) return respond(Answer::error(kUnavailable));
               context.notification->close(std::move(respond));
             })});
}

}  // namespace sunhollow
