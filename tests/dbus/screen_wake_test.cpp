// Screen wake against a ScreenSaver stand-in on a private session bus and a fake
// `xset` found through PATH.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include "linux/screen_wake.hpp"
#include "test_bus.hpp"

namespace sunhollow {
namespace {

using testing::ScopedEnv;
using testing::TestBuses;
using namespace std::chrono_literals;

enum class Xset { kSucceeds, kFails, kMissing, kHangs };

// Writes a fake `xset` into its own folder and answers that folder. Each run appends
// one line to `log`: its PID, its arguments, DISPLAY, a marker from our environment,
// and how many SimulateUserActivity calls the ScreenSaver had seen when it started.
std::filesystem::path write_fake_xset(const TestBuses& buses, Xset behaviour,
                                      const std::filesystem::path& log) {
  const auto bin = buses.dir() / "bin";
  std::filesystem::create_directories(bin);
  if (behaviour == Xset::kMissing) return bin;
  const auto calls = buses.dir() / "screensaver-calls.jsonl";
  std::ofstream script(bin / "xset");
  script << "#!/bin/bash\n"
         << "seen=$(/bin/grep -c SimulateUserActivity '" << calls.string() << "' 2>/dev/null)\n"
         << "echo \"$$|$*|${DISPLAY-unset}|${SUNHOLLOW_TEST_MARK}|${seen:-0}\" >> '" << log.string()
         << "'\n";
  if (behaviour == Xset::kFails) script << "exit 1\n";
  if (behaviour == Xset::kHangs) script << "exec /bin/sleep 60\n";
  script.close();
  std::filesystem::permissions(bin / "xset", std::filesystem::perms::owner_all);
  return bin;
}

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, '|');) out.push_back(field);
  return out;
}

struct WakeCase {
  const char* name;
  bool service;
  std::optional<std::string> display;
  Xset xset;
  bool awakened;
  bool xset_started;
};

TEST(WakeScreen, EitherMechanismIsEnough) {
  constexpr auto kXsetBound = 300ms;
  const WakeCase cases[] = {
      {"both mechanisms", true, ":7", Xset::kSucceeds, true, true},
      {"D-Bus only, xset exits 1", true, ":7", Xset::kFails, true, true},
      {"D-Bus only, no DISPLAY", true, std::nullopt, Xset::kSucceeds, true, false},
      {"xset only", false, ":7", Xset::kSucceeds, true, true},
      {"empty DISPLAY still runs xset", false, "", Xset::kSucceeds, true, true},
      {"no DISPLAY, no service", false, std::nullopt, Xset::kSucceeds, false, false},
      {"xset fails, no service", false, ":7", Xset::kFails, false, true},
      {"xset not on PATH, no service", false, ":7", Xset::kMissing, false, false},
      {"xset hangs, no service", false, ":7", Xset::kHangs, false, true},
  };
  set_xset_timeout_for_testing(kXsetBound);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestBuses buses;
    if (c.service) buses.start_screensaver();
    const auto xset_log = buses.dir() / "xset-runs.log";
    const auto bin = write_fake_xset(buses, c.xset, xset_log);
    ScopedEnv path("PATH", bin.string());
    ScopedEnv display("DISPLAY", c.display);
    ScopedEnv mark("SUNHOLLOW_TEST_MARK", "inherited");

    const auto started = std::chrono::steady_clock::now();
    const Answer outcome = wake_screen();
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(outcome.ok(), c.awakened);
    EXPECT_EQ(outcome.text(),
              c.awakened ? "Screen awakened" : "No screen wake mechanism available");
    if (c.service) {
      EXPECT_EQ(buses.screensaver_calls("SimulateUserActivity").size(), 1u);
    }
    const auto runs = lines_of(xset_log);
    ASSERT_EQ(runs.size(), c.xset_started ? 1u : 0u);
    if (!c.xset_started) continue;
    const auto fields = split(runs[0]);
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[1], "dpms force on");
    EXPECT_EQ(fields[2], *c.display);
    EXPECT_EQ(fields[3], "inherited");
    // The D-Bus attempt comes first.
    EXPECT_EQ(fields[4], c.service ? "1" : "0");
    if (c.xset == Xset::kHangs) {
      EXPECT_GE(took, kXsetBound);
      EXPECT_LT(took, 5s);
      // Killed and reaped: the PID is gone.
      EXPECT_EQ(::kill(std::stoi(fields[0]), 0), -1);
      EXPECT_EQ(errno, ESRCH);
    }
  }
  set_xset_timeout_for_testing(5s);
}

TEST(WakeScreen, EachCallUsesItsOwnConnectionAndClosesIt) {
  TestBuses buses;
  buses.start_screensaver();
  ScopedEnv display("DISPLAY", std::nullopt);
  ASSERT_TRUE(wake_screen().ok());
  ASSERT_TRUE(wake_screen().ok());
  const auto calls = buses.screensaver_calls("SimulateUserActivity");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].sender, calls[1].sender);
  EXPECT_TRUE(testing::wait_until([&] {
    return !buses.name_has_owner(false, calls[0].sender) &&
           !buses.name_has_owner(false, calls[1].sender);
  }));
}

}  // namespace
}  // namespace sunhollow
