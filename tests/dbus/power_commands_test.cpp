// The power commands through the real dispatch and the real table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "lib/power_commands.hpp"
#include "linux/sleep_inhibitor.hpp"
#include "test_bus.hpp"

namespace sunhollow {
namespace {

using testing::TestBuses;

class PowerCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    allow_sleep();
    add_power_commands(table);
  }
  void TearDown() override { allow_sleep(); }

  // One command through the dispatch: answered at once, or (for the commands that
  // ask a service) started at once and answered once the service has replied.
  Answer run(const std::string& name, const ArgsJson& args = ArgsJson::object()) {
    Dispatched d = dispatch(table, name, args, context);
    if (auto* now = std::get_if<Answer>(&d)) return *now;
    auto* async = std::get_if<AsyncStart>(&d);
    EXPECT_TRUE(async != nullptr) << name << " must never block the UI thread";
    if (async == nullptr) return Answer::error("a background job");
    return testing::await_answer([&](std::function<void(Answer)> done) { async->start(done); });
  }

  bool holding() { return INHIBITOR.inhibitor.has_value(); }

  CommandTable table;
  CommandContext context;
  TestBuses buses;
};

TEST_F(PowerCommandsTest, PreventAndAllowSleep) {
  buses.start_logind();
  buses.start_screensaver();
  Answer prevented = run("prevent_sleep", {{"minutes", 720}});
  ASSERT_TRUE(prevented.ok()) << prevented.error_text();
  EXPECT_EQ(prevented.json(), "Sleep prevented for 720 minutes");
  EXPECT_TRUE(holding());

  Answer allowed = run("allow_sleep");
  ASSERT_TRUE(allowed.ok());
  EXPECT_TRUE(allowed.json().is_null());
  EXPECT_FALSE(holding());
  EXPECT_TRUE(
      testing::wait_until([&] { return buses.screensaver_calls("UnInhibit").size() == 1; }));
}

TEST_F(PowerCommandsTest, FailuresReachThePageAsText) {
  // No services on either bus.
  Answer prevented = run("prevent_sleep", {{"minutes", 720}});
  EXPECT_FALSE(prevented.ok());
  EXPECT_EQ(prevented.error_text(),
            "Neither logind nor the screensaver service accepted the inhibit request");
  testing::ScopedEnv display("DISPLAY", std::nullopt);
  Answer woken = run("wake_screen");
  EXPECT_FALSE(woken.ok());
  EXPECT_EQ(woken.error_text(), "No screen wake mechanism available");
  // Asks nobody, so it holds without any service.
  Answer permission = run("check_sleep_permission");
  ASSERT_TRUE(permission.ok());
  EXPECT_EQ(permission.json(), true);
}

TEST_F(PowerCommandsTest, WakeScreen) {
  buses.start_screensaver();
  testing::ScopedEnv display("DISPLAY", std::nullopt);
  Answer woken = run("wake_screen");
  ASSERT_TRUE(woken.ok()) << woken.error_text();
  EXPECT_EQ(woken.json(), "Screen awakened");
}

TEST_F(PowerCommandsTest, BadMinutesAreRejectedAndTouchNothing) {
  buses.start_logind();
  buses.start_screensaver();
  ASSERT_TRUE(run("prevent_sleep", {{"minutes", 720}}).ok());

  const std::string prefix = "invalid args `minutes` for command `prevent_sleep`: ";
  const struct {
    const char* name;
    ArgsJson args;
  } cases[] = {
      {"fraction", {{"minutes", 7.5}}},
      {"negative", {{"minutes", -1}}},
      {"number as text", {{"minutes", "720"}}},
      {"too large for 32 bits", {{"minutes", 4294967296}}},
      {"missing", Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = run("prevent_sleep", c.args);
    EXPECT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_text().rfind(prefix, 0), 0u) << answer.error_text();
  }
  EXPECT_EQ(run("prevent_sleep", ArgsJson::object()).error_text(),
            prefix + "command prevent_sleep missing required key minutes");

  // Only the first, valid request reached the services, and it is still held.
  EXPECT_EQ(buses.screensaver_calls("Inhibit").size(), 1u);
  EXPECT_EQ(buses.logind_inhibit_calls(), 1u);
  EXPECT_TRUE(buses.screensaver_calls("UnInhibit").empty());
  EXPECT_EQ(buses.logind_inhibitors().size(), 1u);
  EXPECT_TRUE(holding());
}

// Services that never answer (a hung logind and screen saver) hold no command: the
// ones that ask them start and return at once, every other command answers
// meanwhile, and the waiting ones still get their answer when the services go.
TEST_F(PowerCommandsTest, HungServicesHoldNoCommand) {
  buses.start_logind();
  buses.override_logind_inhibit("h", "import time\nwhile True: time.sleep(3600)");
  buses.start_screen_services({"mutter", "freedesktop"}, {}, /*hang=*/true);
  testing::ScopedEnv display("DISPLAY", std::nullopt);

  // Shared: should the test end early, a late answer must find it still there.
  auto answers = std::make_shared<std::vector<std::string>>();
  for (const char* name : {"prevent_sleep", "wake_screen"}) {
    Dispatched d = dispatch(table, name, {{"minutes", 720}}, context);
    auto* async = std::get_if<AsyncStart>(&d);
    ASSERT_NE(async, nullptr) << name;
    const auto started = std::chrono::steady_clock::now();
    async->start([answers, name](Answer a) { answers->push_back(name + (": " + a.text())); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200)) << name;
  }
  // The screen services' stand-in has taken the first call and sits on it.
  ASSERT_TRUE(testing::wait_until([&] { return buses.screensaver_calls().size() == 1u; }));
  for (const char* quick : {"check_sleep_permission", "allow_sleep"}) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(std::holds_alternative<Answer>(dispatch(table, quick, {}, context))) << quick;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200)) << quick;
  }
  EXPECT_TRUE(answers->empty());

  // The services go away: their calls fail, and each command answers.
  buses.stop_logind();
  buses.stop_screensaver();
  ASSERT_TRUE(testing::wait_until([&] { return answers->size() == 2; }));
  std::sort(answers->begin(), answers->end());
  // The allow_sleep given meanwhile overtook the request.
  EXPECT_EQ(answers->at(0), "prevent_sleep: Sleep prevention was ended before it was granted");
  EXPECT_EQ(answers->at(1), "wake_screen: No screen wake mechanism available");
  EXPECT_FALSE(holding());
}

}  // namespace
}  // namespace sunhollow
