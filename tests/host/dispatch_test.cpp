// The dispatch and argument conversion, against a table shaped like the real one.
#include <gtest/gtest.h>

#include <map>

#include "lib/command.hpp"
#include "lib/command_table.hpp"

namespace sunhollow {
namespace {

// Sends calls through dispatch and checks which of three outcomes comes back: a finished Answer, a
// BackgroundJob or an AsyncStart. The sample table's handlers append their names to the caller's
// vector, so an empty vector shows that a rejected call never reached its handler; they hold that
// vector by reference, so it must outlive the table. Bad arguments come back as a failed Answer at
// once, whichever of the three kinds the command has. The last two tests cover the table itself:
// what it refuses to add, and the kinds of the real commands.
CommandTable sample_table(std::vector<std::string>& calls) {
  CommandTable t;
  auto record = [&calls](std::string name) {
    // The name is captured by copy because record's parameter is gone by the time the handler
    // runs; the vector is captured by reference so the test sees the entries.
    return on_ui([&calls, name](const Args&, CommandContext&) {
      calls.push_back(name);
      return Answer::value("ran " + name);
    });
  };
  t.add({"prevent_sleep", {{"minutes", ArgType::U32}}, record("prevent_sleep")});
  // U8 bounds the integer's width, not the clock: hour 24 is accepted below, while 300 is refused
  // because it exceeds 255.
  t.add(
      {"schedule_wake", {{"hour", ArgType::U8}, {"minute", ArgType::U8}}, record("schedule_wake")});
  // An F64 argument also takes a whole number such as 1, but not null.
  t.add({"set_ui_scale", {{"scale", ArgType::F64}}, record("set_ui_scale")});
  t.add({"set_autostart", {{"enabled", ArgType::Bool}}, record("set_autostart")});
  // Echoes its three arguments back, so a test can see how missing, null and text values arrive.
  t.add({"update_wake_schedule",
         {{"nextWake", ArgType::TextOrNull},
          {"alarmTime", ArgType::TextOrNull},
          {"label", ArgType::TextOrNull}},
         on_ui([&calls](const Args& a, CommandContext&) {
           calls.push_back("update_wake_schedule");
           Json out = Json::object();
           // The tests compare the dumped text with nextWake first, so this order matters: keys
           // come out as inserted, not sorted.
           for (const char* k : {"nextWake", "alarmTime", "label"})
             out[k] = a.text(k) ? Json(*a.text(k)) : Json(nullptr);
           return Answer::value(out);
         })});
  // The 8 is the longest title allowed, counted in characters. "Früh auf" is 8 characters but 9
  // bytes and passes; "Aufwachen" is 9 characters and is refused.
  t.add({"show_note",
         {{"title", ArgType::Text, 8}, {"snooze", ArgType::Bool}},
         on_ui([&calls](const Args& a, CommandContext&) {
           calls.push_back("show_note");
           // The title can be dereferenced without a check because dispatch refuses a missing or
           // null Text argument before the handler runs.
           return Answer::value(Json{{"title", *a.text("title")}, {"snooze", a.flag("snooze")}});
         })});
  return t;
}

// One call and its outcome; the error is compared as a whole, so the wording is part of what is
// tested.
struct Case {
  std::string command;
  ArgsJson args;
  std::string expected_error;  // empty: the command runs
};

TEST(Dispatch, RejectsBeforeRunningAndRunsValidCalls) {
  // A value of the wrong JSON type is an "invalid type", a number outside the range an "invalid
  // value": 4294967295 is the last u32 and passes, 4294967296 does not. Keys the command does not
  // declare are ignored. Echoed input is cut at 64 characters, and a string's opening quote
  // counts, which leaves 63 of the thousand sevens and no closing quote.
  const std::vector<Case> cases = {
      {"Prevent_sleep", {{"minutes", 5}}, "Command Prevent_sleep not found"},
      {"prevent_sleep ", {{"minutes", 5}}, "Command prevent_sleep  not found"},
      {"", Json::object(), "Command  not found"},
      // Echoed input is cut short, and a NUL does not end the text.
      {std::string(1000000, 'x'), Json::object(),
       "Command " + std::string(64, 'x') + "… not found"},
      {std::string("a\0b", 3), Json::object(), "Command a\uFFFDb not found"},
      {"prevent_sleep",
       {{"minutes", std::string(1000, '7')}},
       "invalid args `minutes` for command `prevent_sleep`: invalid type: string \"" +
           std::string(63, '7') + "…, expected u32"},
      {"prevent_sleep",
       {{"minutes", 7.5}},
       "invalid args `minutes` for command `prevent_sleep`: invalid type: floating point `7.5`, "
       "expected u32"},
      {"prevent_sleep",
       {{"minutes", -1}},
       "invalid args `minutes` for command `prevent_sleep`: invalid value: integer `-1`, expected "
       "u32"},
      {"prevent_sleep",
       {{"minutes", "720"}},
       "invalid args `minutes` for command `prevent_sleep`: invalid type: string \"720\", expected "
       "u32"},
      {"prevent_sleep", Json::object(),
       "invalid args `minutes` for command `prevent_sleep`: command prevent_sleep missing required "
       "key minutes"},
      {"prevent_sleep",
       {{"minutes", 4294967296ull}},
       "invalid args `minutes` for command `prevent_sleep`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"prevent_sleep", {{"minutes", 4294967295ull}}, ""},
      {"prevent_sleep", {{"minutes", 0}, {"unknown", true}}, ""},
      {"schedule_wake",
       {{"hour", 300}, {"minute", 0}},
       "invalid args `hour` for command `schedule_wake`: invalid value: integer `300`, expected "
       "u8"},
      // Arguments are read in table order: the first bad one is reported.
      {"schedule_wake",
       {{"minute", "x"}},
       "invalid args `hour` for command `schedule_wake`: command schedule_wake missing required "
       "key "
       "hour"},
      {"schedule_wake", {{"hour", 24}, {"minute", 0}}, ""},
      {"set_ui_scale", {{"scale", 1}}, ""},
      {"set_ui_scale",
       {{"scale", nullptr}},
       "invalid args `scale` for command `set_ui_scale`: invalid type: null, expected f64"},
      {"set_autostart", {{"enabled", false}}, ""},
      {"set_autostart", {{"enabled", true}}, ""},
      {"set_autostart",
       {{"enabled", 1}},
       "invalid args `enabled` for command `set_autostart`: invalid type: integer `1`, expected a "
       "boolean"},
      {"set_autostart",
       {{"enabled", "true"}},
       "invalid args `enabled` for command `set_autostart`: invalid type: string \"true\", "
       "expected a boolean"},
      {"set_autostart",
       {{"enabled", nullptr}},
       "invalid args `enabled` for command `set_autostart`: invalid type: null, expected a "
       "boolean"},
      {"set_autostart", Json::object(),
       "invalid args `enabled` for command `set_autostart`: command set_autostart missing "
       "required key enabled"},
      {"update_wake_schedule",
       {{"label", 5}},
       "invalid args `label` for command `update_wake_schedule`: invalid type: integer `5`, "
       "expected a string or null"},
      {"show_note", {{"title", ""}, {"snooze", false}}, ""},
      // The bound counts characters, not bytes: "ü" is one.
      {"show_note", {{"title", "Früh auf"}, {"snooze", false}}, ""},
      {"show_note",
       {{"title", "Aufwachen"}, {"snooze", false}},
       "invalid args `title` for command `show_note`: invalid length 9, expected at most 8 "
       "characters"},
      {"show_note",
       {{"snooze", true}},
       "invalid args `title` for command `show_note`: command show_note missing required key "
       "title"},
      {"show_note",
       {{"title", nullptr}, {"snooze", true}},
       "invalid args `title` for command `show_note`: invalid type: null, expected a string"},
      {"show_note",
       {{"title", "Wake"}},
       "invalid args `snooze` for command `show_note`: command show_note missing required key "
       "snooze"},
      {"show_note",
       {{"title", "Wake"}, {"snooze", 1}},
       "invalid args `snooze` for command `show_note`: invalid type: integer `1`, expected a "
       "boolean"},
      {"show_note",
       {{"title", "Wake"}, {"snooze", "true"}},
       "invalid args `snooze` for command `show_note`: invalid type: string \"true\", expected a "
       "boolean"},
  };
  for (const auto& c : cases) {
    // Each case gets its own vector and table, so the count below belongs to this call alone.
    std::vector<std::string> calls;
    CommandTable table = sample_table(calls);
    CommandContext ctx;
    Dispatched d = dispatch(table, c.command, c.args, ctx);
    // The sample commands are all of the on_ui kind, so success and rejection both arrive as a
    // finished Answer; get_if gives null for the other outcomes.
    const Answer* now = std::get_if<Answer>(&d);
    ASSERT_TRUE(now != nullptr) << c.command;
    if (c.expected_error.empty()) {
      EXPECT_TRUE(now->ok()) << c.command << " " << c.args.dump() << ": " << now->error_text();
      // Exactly one entry also rules out a handler that ran twice.
      EXPECT_EQ(calls.size(), 1u);
    } else {
      EXPECT_FALSE(now->ok()) << c.command << " " << c.args.dump();
      EXPECT_EQ(now->error_text(), c.expected_error);
      EXPECT_TRUE(calls.empty()) << "a rejected call must not run";
    }
  }
}

TEST(Dispatch, TextOrNullReadsMissingAndNullAsNull) {
  std::vector<std::string> calls;
  CommandTable table = sample_table(calls);
  CommandContext ctx;
  // Arguments that are null or an array are read like an object without keys. The last shape mixes
  // explicit nulls with a missing label.
  for (const ArgsJson& args : {ArgsJson::object(), ArgsJson(nullptr), ArgsJson::array(),
                               ArgsJson{{"nextWake", nullptr}, {"alarmTime", nullptr}}}) {
    Dispatched d = dispatch(table, "update_wake_schedule", args, ctx);
    const Answer* now = std::get_if<Answer>(&d);
    ASSERT_TRUE(now && now->ok()) << args.dump();
    EXPECT_EQ(now->json().dump(), R"({"nextWake":null,"alarmTime":null,"label":null})");
  }
  Dispatched d = dispatch(table, "update_wake_schedule",
                          {{"nextWake", "2025-03-04T06:30:00"}, {"label", "Früh \"wach\""}}, ctx);
  // The missing alarmTime still appears, as null. The dump leaves "ü" as it is and escapes the
  // inner quotes.
  EXPECT_EQ(std::get<Answer>(d).json().dump(),
            R"({"nextWake":"2025-03-04T06:30:00","alarmTime":null,"label":"Früh \"wach\""})");
}

TEST(Dispatch, TaskCommandsAnswerLaterWithTheirOwnArguments) {
  CommandTable table;
  // A background handler receives its arguments but no CommandContext, unlike the other two kinds.
  table.add({"slow", {{"minutes", ArgType::U32}}, in_background([](const Args& a) {
               return Answer::value(static_cast<double>(a.integer("minutes")) * 2);
             })});
  CommandContext ctx;
  Dispatched d = dispatch(table, "slow", {{"minutes", 21}}, ctx);
  auto* job = std::get_if<BackgroundJob>(&d);
  ASSERT_TRUE(job != nullptr);
  // run takes no arguments, since the job carries the checked ones with it. Here it runs on the
  // test's own thread: 21 doubled gives 42.
  Answer a = job->run();
  EXPECT_EQ(a.json(), 42.0);
  // Bad arguments are still rejected at once, without a job.
  Dispatched bad = dispatch(table, "slow", {{"minutes", -3}}, ctx);
  // -3 does not fit a u32, so the result is an Answer although the command is a background one.
  // The assertion also guards the std::get below, which throws on another alternative.
  ASSERT_TRUE(std::holds_alternative<Answer>(bad));
  EXPECT_FALSE(std::get<Answer>(bad).ok());
}

TEST(Dispatch, BooleansArriveAsTheyWereSent) {
  std::vector<std::string> calls;
  CommandTable table = sample_table(calls);
  CommandContext ctx;
  // Both values are tried, because a flag stuck at one of them would pass a single check.
  for (bool snooze : {true, false}) {
    Dispatched d = dispatch(table, "show_note", {{"title", "Früh"}, {"snooze", snooze}}, ctx);
    const Answer* now = std::get_if<Answer>(&d);
    ASSERT_TRUE(now && now->ok());
    EXPECT_EQ(now->json(), (Json{{"title", "Früh"}, {"snooze", snooze}}));
  }
}

TEST(Dispatch, AsyncCommandsStartWithTheContextAndAnswerThroughRespond) {
  CommandTable table;
  // Holds the replies not yet given, which lets the test decide when the command answers.
  std::vector<Respond> waiting;
  const CommandContext* seen = nullptr;
  table.add({"later",
             {{"minutes", ArgType::U32}},
             async([&](const Args& a, CommandContext& c, Respond respond) {
               // Keeps the address so the test can tell the caller's own context from a copy.
               seen = &c;
               // The number is read now and captured by value, because the reply may come after
               // this call has returned and its argument reference is no longer valid.
               const auto minutes = a.integer("minutes");
               // Answered when the test says so, as a D-Bus reply would be.
               waiting.push_back([respond, minutes](Answer) {
                 respond(Answer::value(static_cast<double>(minutes) + 1));
               });
             })});
  CommandContext ctx;
  Dispatched d = dispatch(table, "later", {{"minutes", 41}}, ctx);
  auto* async_start = std::get_if<AsyncStart>(&d);
  ASSERT_TRUE(async_start != nullptr);
  EXPECT_TRUE(waiting.empty()) << "nothing runs before the caller starts it";

  std::vector<Answer> answers;
  // Starting runs the handler with this callback as its respond, so answers stays empty until the
  // handler's stored reply is called.
  async_start->start([&](Answer a) { answers.push_back(std::move(a)); });
  EXPECT_EQ(seen, &ctx);
  // Must hold before waiting[0] is used below.
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_TRUE(answers.empty()) << "the answer waits for the reply";
  // Plays the part of the arriving reply. The empty answer handed over is dropped, and 41 plus one
  // comes out as 42.
  waiting[0](Answer::value());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].json(), 42.0);

  // A string is no u32, so there is nothing to start, and the handler is not reached.
  Dispatched bad = dispatch(table, "later", {{"minutes", "x"}}, ctx);
  ASSERT_TRUE(std::holds_alternative<Answer>(bad));
  EXPECT_FALSE(std::get<Answer>(bad).ok());
}

// A table entry holds exactly one kind by its type, so only a duplicate name or an
// empty function is left to refuse at run time.
TEST(CommandTable, RefusesDuplicatesAndEmptyFunctions) {
  CommandTable t;
  t.add({"a", {}, on_ui([](const Args&, CommandContext&) { return Answer::value(); })});
  // The second add uses a name already taken; a throw is expected instead of a silent replacement.
  EXPECT_THROW(
      t.add({"a", {}, on_ui([](const Args&, CommandContext&) { return Answer::value(); })}),
      std::logic_error);
  // A default-constructed kind holds no function. Each of the three is tried under a fresh name,
  // so a duplicate cannot be the reason for the throw.
  EXPECT_THROW(t.add({"b", {}, OnUi{}}), std::logic_error);
  EXPECT_THROW(t.add({"c", {}, InBackground{}}), std::logic_error);
  EXPECT_THROW(t.add({"d", {}, Async{}}), std::logic_error);
  // The refused entries must leave no trace: after four failed adds the table still lists just
  // "a".
  EXPECT_EQ(t.names(), std::vector<std::string>{"a"});
}

// The kind decides how the shell runs a command; the real table's waiting commands
// must never run inside the dispatch, and the quick ones always.
TEST(CommandTable, EachRealCommandHasTheKindItsWaitingNeeds) {
  const CommandTable table = build_command_table();
  // The loop walks this list, not the table, so a real command that is not named here goes
  // unchecked. Add new ones by hand.
  const std::map<std::string, std::string> expected = {
      {"install_wake_helper", "in_background"},
      {"uninstall_wake_helper", "in_background"},
      {"get_wake_helper_status", "in_background"},
      {"show_alarm_notification", "async"},
      {"close_alarm_notification", "async"},
      {"show_window", "on_ui"},
      {"hide_window", "on_ui"},
      {"is_window_visible", "on_ui"},
      {"take_requested_variant", "on_ui"},
      {"update_wake_schedule", "on_ui"},
      {"choose_sound_file", "async"},
  };
  for (const auto& [name, kind] : expected) {
    const Command* command = table.find(name);
    // Stops before the dereference below when a command was renamed or removed.
    ASSERT_NE(command, nullptr) << name;
    const char* actual = std::visit(
        [](const auto& k) -> const char* {
          using K = std::decay_t<decltype(k)>;
          // The kind is picked by type at compile time. The last branch takes whatever is neither
          // OnUi nor InBackground, so a fourth kind would be reported as "async" until it gets a
          // branch of its own.
          if constexpr (std::is_same_v<K, OnUi>)
            return "on_ui";
          else if constexpr (std::is_same_v<K, InBackground>)
            return "in_background";
          else
            return "async";
        },
        command->kind);
    // One side is a std::string, so this compares the characters and not the pointers.
    EXPECT_EQ(actual, kind) << name;
  }
}

}  // namespace
}  // namespace sunhollow
