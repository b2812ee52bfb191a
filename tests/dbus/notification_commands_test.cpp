// The alarm notification commands through the real dispatch and table, against
// python3-dbusmock's notification daemon on a private session bus.
#include <gtest/gtest.h>

#include "lib/notification_commands.hpp"
#include "test_bus.hpp"

namespace sunhollow {
namespace {

using testing::TestBuses;

// Runs the default main context, where the D-Bus replies and signals are answered,
// until `condition` holds.
bool spin_until(const std::function<bool()>& condition) {
  return testing::wait_until([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return condition();
  });
}

std::string dump(GVariant* v) {
  GCharPtr text(g_variant_print(v, TRUE));
  return text.get();
}

// Argument `index` of a recorded call as a number. The mock declares
// CloseNotification with a signed id, so it records ours (unsigned) as signed.
std::int64_t number_at(GVariant* call, gsize index) {
  GVariantPtr v(g_variant_get_child_value(call, index));
  if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v.get());
  if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v.get());
  ADD_FAILURE() << "not an id: " << dump(v.get());
  return -1;
}

class NotificationCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add_notification_commands(table);
    notification = make_alarm_notification([this](std::string_view event, const std::string& p) {
      events.push_back(std::string(event) + " " + p);
    });
    context.notification = notification.get();
  }

  // One command, answered once its D-Bus calls are done.
  Answer run(const std::string& name, const Json& args = Json::object()) {
    Dispatched d = dispatch(table, name, args, context);
    if (auto* now = std::get_if<Answer>(&d)) return *now;
    auto* async = std::get_if<AsyncStart>(&d);
    EXPECT_TRUE(async != nullptr) << name << " should answer later on the UI thread";
    if (async == nullptr) return Answer::error("not an asynchronous command");
    std::optional<Answer> answer;
    async->start([&](Answer a) { answer = std::move(a); });
    EXPECT_TRUE(spin_until([&] { return answer.has_value(); })) << name << " never answered";
    return answer ? *answer : Answer::error("not answered");
  }

  Answer show(const Json& args) {
    Answer a = run("show_alarm_notification", args);
    EXPECT_TRUE(a.ok()) << a.error_text();
    return a;
  }

  std::vector<std::string> notify_calls() {
    std::vector<std::string> out;
    for (auto& call : buses.notification_calls("Notify")) out.push_back(dump(call.get()));
    return out;
  }

  // Waits for as many page events as expected and compares them. The last signal a
  // test sends is one that counts, so the ones before it, ignored, are surely past.
  void expect_events_after(const std::vector<std::string>& expected) {
    EXPECT_TRUE(spin_until([&] { return events.size() >= expected.size(); }));
    EXPECT_EQ(events, expected);
  }

  TestBuses buses;  // first: the others find the session bus through its environment
  CommandTable table;
  CommandContext context;
  std::vector<std::string> events;
  std::unique_ptr<DesktopNotification> notification;
};

const Json kRing = {{"title", "⏰ ALARM!"},
                    {"body", "07:30 · Wake up"},
                    {"snooze", true},
                    {"snoozeLabel", "Schlummern"},
                    {"stopLabel", "Beenden"}};

TEST_F(NotificationCommandsTest, NotifyCarriesActionsHintsAndReplacesTheLastOne) {
  buses.start_notifications();
  Answer first = show(kRing);
  EXPECT_TRUE(first.json().is_null());
  const std::uint32_t id = notification->shown_id();
  EXPECT_NE(id, 0u);

  // Without snooze only Stop is offered; missing labels are English.
  show({{"title", "⏰ ALARM!"}, {"body", "07:30 · Alarm"}, {"snooze", false}});
  const std::string hints =
      "{'urgency': <byte 0x02>, 'desktop-entry': <'org.sunhollow.Sunhollow'>}";
  EXPECT_EQ(notify_calls(),
            (std::vector<std::string>{
                "('Sunhollow', uint32 0, 'org.sunhollow.Sunhollow', '⏰ ALARM!', '07:30 · Wake "
                "up', ['snooze', 'Schlummern', 'stop', 'Beenden'], " +
                    hints + ", 0)",
                "('Sunhollow', uint32 " + std::to_string(id) +
                    ", 'org.sunhollow.Sunhollow', '⏰ ALARM!', '07:30 · Alarm', ['stop', "
                    "'Stop'], " +
                    hints + ", 0)",
            }));
  EXPECT_EQ(notification->shown_id(), id) << "the replacement keeps its id";
}

TEST_F(NotificationCommandsTest, BodyIsEscapedOnlyWhereTheServiceReadsMarkup) {
  struct Case {
    std::optional<std::string> capabilities;
    std::string sent_body;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "'07:30 · Tea &amp; &lt;b&gt;toast&lt;/b&gt;'"},  // template: body-markup
      {"body actions", "'07:30 · Tea & <b>toast</b>'"},
  };
  for (const auto& c : cases) {
    buses.start_notifications(c.capabilities);
    show({{"title", "t"}, {"body", "07:30 · Tea & <b>toast</b>"}, {"snooze", false}});
    auto calls = buses.notification_calls("Notify");
    ASSERT_EQ(calls.size(), 1u);
    GVariantPtr body(g_variant_get_child_value(calls[0].get(), 4));
    EXPECT_EQ(dump(body.get()), c.sent_body) << c.capabilities.value_or("template");
    ASSERT_TRUE(run("close_alarm_notification").ok());
    buses.stop_notifications();
  }
}

TEST_F(NotificationCommandsTest, CloseEndsTheShownNotificationOnce) {
  buses.start_notifications();
  // Nothing shown yet: nothing to close, and no call.
  Answer idle = run("close_alarm_notification");
  ASSERT_TRUE(idle.ok()) << idle.error_text();
  EXPECT_TRUE(buses.notification_calls("CloseNotification").empty());

  show(kRing);
  const std::uint32_t id = notification->shown_id();
  Answer closed = run("close_alarm_notification");
  ASSERT_TRUE(closed.ok()) << closed.error_text();
  EXPECT_TRUE(closed.json().is_null());
  auto calls = buses.notification_calls("CloseNotification");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(number_at(calls[0].get(), 0), id);
  EXPECT_EQ(notification->shown_id(), 0u);

  // Closed, so the next ring replaces nothing.
  show(kRing);
  auto notifies = buses.notification_calls("Notify");
  ASSERT_EQ(notifies.size(), 2u);
  EXPECT_EQ(number_at(notifies[1].get(), 1), 0);
}

TEST_F(NotificationCommandsTest, CallsMadeTogetherRunInOrder) {
  buses.start_notifications();
  // Three calls before any reply: the second must still know the first one's id.
  std::vector<std::string> answers;
  for (const auto& [name, args] :
       std::vector<std::pair<std::string, Json>>{{"show_alarm_notification", kRing},
                                                 {"show_alarm_notification", kRing},
                                                 {"close_alarm_notification", Json::object()}}) {
    Dispatched d = dispatch(table, name, args, context);
    ASSERT_TRUE(std::holds_alternative<AsyncStart>(d));
    std::get<AsyncStart>(d).start(
        [&answers, name](Answer a) { answers.push_back(name + (a.ok() ? " ok" : " failed")); });
  }
  ASSERT_TRUE(spin_until([&] { return answers.size() == 3; }));
  EXPECT_EQ(answers,
            (std::vector<std::string>{"show_alarm_notification ok", "show_alarm_notification ok",
                                      "close_alarm_notification ok"}));
  auto notifies = buses.notification_calls("Notify");
  ASSERT_EQ(notifies.size(), 2u);
  auto closes = buses.notification_calls("CloseNotification");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_NE(number_at(notifies[1].get(), 1), 0);
  EXPECT_EQ(number_at(closes[0].get(), 0), number_at(notifies[1].get(), 1));
}

TEST_F(NotificationCommandsTest, ButtonsOfOurNotificationBecomePageEvents) {
  buses.start_notifications();
  show(kRing);
  const std::uint32_t id = notification->shown_id();
  for (const char* key : {"snooze", "stop"})
    buses.emit_from_notifications("ActionInvoked", g_variant_new("(us)", id, key));
  expect_events_after(
      {R"(sunhollow-notification-action "snooze")", R"(sunhollow-notification-action "stop")"});
}

TEST_F(NotificationCommandsTest, OtherSignalsEmitNothing) {
  buses.start_notifications();
  show(kRing);
  const std::uint32_t id = notification->shown_id();
  // Each ignored: a key we never offered, another program's notification, a program
  // that is not the service speaking of ours, and the closing of ours.
  buses.emit_from_notifications("ActionInvoked", g_variant_new("(us)", id, "default"));
  buses.emit_from_notifications("ActionInvoked", g_variant_new("(us)", id + 1, "stop"));
  buses.emit_from_other_program("ActionInvoked", g_variant_new("(us)", id, "stop"));
  buses.emit_from_other_program("NotificationClosed", g_variant_new("(uu)", id, 2u));
  // Still ours after the forged closing; the mock's own closing ends it.
  buses.emit_from_notifications("ActionInvoked", g_variant_new("(us)", id, "snooze"));
  expect_events_after({R"(sunhollow-notification-action "snooze")"});
  EXPECT_EQ(notification->shown_id(), id);

  buses.emit_from_notifications("NotificationClosed", g_variant_new("(uu)", id, 2u));
  EXPECT_TRUE(spin_until([&] { return notification->shown_id() == 0; }));
  // A press arriving after the closing belongs to no notification of ours.
  buses.emit_from_notifications("ActionInvoked", g_variant_new("(us)", id, "stop"));
  show(kRing);  // a full round trip after that signal
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(NotificationCommandsTest, WithoutAServiceTheCommandAnswersAnErrorAndNothingChanges) {
  struct Case {
    std::string name;
    std::optional<std::string> bus_address;  // empty: the test's bus, without the service
  };
  const std::vector<Case> cases = {
      {"no notification service", std::nullopt},
      {"no session bus", "unix:path=" + (buses.dir() / "no-bus").string()},
  };
  for (const auto& c : cases) {
    std::optional<testing::ScopedEnv> address;
    if (c.bus_address) address.emplace("DBUS_SESSION_BUS_ADDRESS", c.bus_address);
    auto notes = make_alarm_notification([&](std::string_view, const std::string&) {});
    context.notification = notes.get();
    Answer shown = run("show_alarm_notification", kRing);
    EXPECT_FALSE(shown.ok()) << c.name;
    EXPECT_EQ(shown.error_text().rfind("Cannot show notification: ", 0), 0u)
        << c.name << ": " << shown.error_text();
    EXPECT_GT(shown.error_text().size(), std::string("Cannot show notification: ").size());
    EXPECT_EQ(notes->shown_id(), 0u) << c.name;
    Answer closed = run("close_alarm_notification");
    EXPECT_TRUE(closed.ok()) << c.name << ": nothing was shown, so nothing to close";
    context.notification = notification.get();
  }
  EXPECT_NE(
      run("show_alarm_notification", kRing).error_text().find("org.freedesktop.Notifications"),
      std::string::npos)
      << "the missing service is named";

  // Once a service appears, the next ring reaches it as a fresh notification.
  buses.start_notifications();
  show(kRing);
  auto notifies = buses.notification_calls("Notify");
  ASSERT_EQ(notifies.size(), 1u);
  EXPECT_EQ(number_at(notifies[0].get(), 1), 0);
}

TEST_F(NotificationCommandsTest, BadArgumentsAreRejectedBeforeAnyCall) {
  buses.start_notifications();
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"body", "b"}, {"snooze", true}},
       "invalid args `title` for command `show_alarm_notification`: command "
       "show_alarm_notification missing required key title"},
      {{{"title", "t"}, {"body", 7}, {"snooze", true}},
       "invalid args `body` for command `show_alarm_notification`: invalid type: integer `7`, "
       "expected a string"},
      {{{"title", "t"}, {"body", "b"}, {"snooze", "yes"}},
       "invalid args `snooze` for command `show_alarm_notification`: invalid type: string "
       "\"yes\", expected a boolean"},
      {{{"title", "t"}, {"body", "b"}, {"snooze", true}, {"stopLabel", false}},
       "invalid args `stopLabel` for command `show_alarm_notification`: invalid type: boolean "
       "`false`, expected a string or null"},
  };
  for (const auto& [args, error] : cases) {
    Answer a = run("show_alarm_notification", args);
    EXPECT_FALSE(a.ok()) << args.dump();
    EXPECT_EQ(a.error_text(), error);
  }
  EXPECT_TRUE(buses.notification_calls("Notify").empty());
}

TEST_F(NotificationCommandsTest, QuittingClosesTheShownNotification) {
  buses.start_notifications();
  show(kRing);
  const std::uint32_t id = notification->shown_id();
  context.notification = nullptr;
  notification.reset();
  // Its buttons would do nothing once the program is gone.
  ASSERT_TRUE(spin_until([&] { return !buses.notification_calls("CloseNotification").empty(); }));
  auto closes = buses.notification_calls("CloseNotification");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(number_at(closes[0].get(), 0), id);
}

}  // namespace
}  // namespace sunhollow
