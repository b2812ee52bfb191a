// The power commands through the real dispatch and the real table.
#include <gtest/gtest.h>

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

  Answer run(const std::string& name, const Json& args = Json::object()) {
    CommandContext context;
    Dispatched d = dispatch(table, name, args, context);
    const Answer* now = std::get_if<Answer>(&d);
    EXPECT_TRUE(now != nullptr) << name << " should run on the UI thread";
    return now ? *now : Answer::error("not answered now");
  }

  bool holding() {
    std::lock_guard lock(INHIBITOR.mutex);
    return INHIBITOR.inhibitor.has_value();
  }

  CommandTable table;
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
  EXPECT_EQ(buses.screensaver_calls("UnInhibit").size(), 1u);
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
    Json args;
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
  EXPECT_EQ(run("prevent_sleep", Json::object()).error_text(),
            prefix + "command prevent_sleep missing required key minutes");

  // Only the first, valid request reached the services, and it is still held.
  EXPECT_EQ(buses.screensaver_calls("Inhibit").size(), 1u);
  EXPECT_EQ(buses.logind_inhibit_calls(), 1u);
  EXPECT_TRUE(buses.screensaver_calls("UnInhibit").empty());
  EXPECT_EQ(buses.logind_inhibitors().size(), 1u);
  EXPECT_TRUE(holding());
}

}  // namespace
}  // namespace sunhollow
