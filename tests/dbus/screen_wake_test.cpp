// Screen wake against stand-ins for the desktop's screen services on a private
// session bus and a fake `xset` found through PATH.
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
  // The folder exists but stays empty, so a PATH made of it alone finds no xset, not even one
  // installed on the machine.
  if (behaviour == Xset::kMissing) return bin;
  const auto calls = buses.dir() / "screensaver-calls.jsonl";
  std::ofstream script(bin / "xset");
  // Helpers are called by absolute path because PATH will hold nothing but this folder.
  // `${DISPLAY-unset}` tells an unset variable from an empty one. grep prints nothing when the
  // calls file does not exist, and `${seen:-0}` turns that into 0, so the last field is never
  // empty.
  script << "#!/bin/bash\n"
         << "seen=$(/bin/grep -c SimulateUserActivity '" << calls.string() << "' 2>/dev/null)\n"
         << "echo \"$$|$*|${DISPLAY-unset}|${SUNHOLLOW_TEST_MARK}|${seen:-0}\" >> '" << log.string()
         << "'\n";
  // Comes after the echo, so a failing run still leaves its line in the log and counts as started.
  if (behaviour == Xset::kFails) script << "exit 1\n";
  // exec replaces the shell but keeps its PID, so the PID in the log is that of the process which
  // hangs.
  if (behaviour == Xset::kHangs) script << "exec /bin/sleep 60\n";
  // Closed before anyone runs it: the text must be flushed, and Linux refuses to execute a file
  // that is still open for writing.
  script.close();
  std::filesystem::permissions(bin / "xset", std::filesystem::perms::owner_all);
  return bin;
}

// A file that was never created yields an empty list, which is how a fake xset that never ran
// shows up as zero runs.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// An empty field in the middle is kept, but one after a final separator would be lost. A line such
// as "123|dpms force on|:7|inherited|0" gives five fields.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, '|');) out.push_back(field);
  return out;
}

// The host's log lines, as GLib's structured logging hands them to the writer.
std::vector<std::string>& logged() {
  static std::vector<std::string> lines;
  return lines;
}

void capture_log() {
  // GLib lets a program set its log writer only once, so the static initializer installs it on the
  // first call and later calls just clear the list.
  static const bool installed = [] {
    g_log_set_writer_func(
        [](GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
          for (gsize i = 0; i < n; ++i)
            if (g_strcmp0(fields[i].key, "MESSAGE") == 0)
              logged().push_back(static_cast<const char*>(fields[i].value));
          // Passing the message on keeps it in the normal test output as well.
          return g_log_writer_default(level, fields, n, nullptr);
        },
        nullptr, nullptr);
    return true;
  }();
  (void)installed;
  logged().clear();
}

// Turns the callback style of wake_screen into a plain return value for tests that need only the
// outcome.
Answer wake() {
  return testing::await_answer(
      [](std::function<void(Answer)> done) { wake_screen(std::move(done)); });
}

std::vector<std::string> methods_called(const TestBuses& buses) {
  std::vector<std::string> out;
  for (const auto& call : buses.screensaver_calls()) out.push_back(call.method);
  return out;
}

// Keeps only the lines of the wake chain, in the order logged, so other GLib messages cannot upset
// the counts.
std::vector<std::string> failures_logged() {
  std::vector<std::string> out;
  for (const auto& line : logged())
    if (line.starts_with("Screen wake through ")) out.push_back(line);
  return out;
}

// One desktop setup and what the chain should do in it. An unset display and an empty one are
// different inputs: unset makes the xset step fail with "DISPLAY is not set", while an empty
// string still starts it.
struct ChainCase {
  const char* name;
  std::vector<std::string> services;  // bus names the stand-in owns
  std::vector<std::string> fail;      // its methods that answer an error
  std::optional<std::string> display;
  Xset xset;
  bool awakened;
  std::vector<std::string> called;  // the methods reached, in order
  bool xset_started;
  std::vector<std::string> failures;  // the start of each failure line, in order
};

// The mechanisms are tried in order and the first that works answers; each one
// that fails is logged with its reason before the next is tried.
TEST(WakeScreen, FirstWorkingMechanismAnswers) {
  const std::string mutter = "Screen wake through org.gnome.Mutter.IdleMonitor failed: ";
  const std::string display = "Screen wake through org.gnome.Mutter.DisplayConfig failed: ";
  const std::string freedesktop = "Screen wake through org.freedesktop.ScreenSaver failed: ";
  const std::string gnome = "Screen wake through org.gnome.ScreenSaver failed: ";
  const std::string xset = "Screen wake through xset failed: ";
  // A mechanism whose service is absent adds a failure line but no recorded call. With mutter and
  // freedesktop owned and ResetIdletime failing, the calls are ResetIdletime and
  // SimulateUserActivity, while the failures name the idle monitor and the display configuration,
  // which nobody owned.
  const ChainCase cases[] = {
      {"idle monitor present: used, nothing else asked",
       {"mutter", "freedesktop"},
       {},
       ":7",
       Xset::kSucceeds,
       true,
       {"ResetIdletime"},
       false,
       {}},
      {"no idle monitor, ScreenSaver present",
       {"freedesktop"},
       {},
       ":7",
       Xset::kSucceeds,
       true,
       {"SimulateUserActivity"},
       false,
       {mutter, display}},
      {"idle monitor refuses (stock mutter): the display configuration turns the screens on",
       {"mutter", "display", "freedesktop"},
       {"ResetIdletime"},
       std::nullopt,
       Xset::kSucceeds,
       true,
       {"ResetIdletime", "Set"},
       false,
       {mutter}},
      {"idle monitor fails: the ScreenSaver next",
       {"mutter", "freedesktop"},
       {"ResetIdletime"},
       std::nullopt,
       Xset::kSucceeds,
       true,
       {"ResetIdletime", "SimulateUserActivity"},
       false,
       {mutter, display}},
      {"GNOME Shell's screen shield where the shell is there",
       {"gnome", "shell"},
       {},
       std::nullopt,
       Xset::kSucceeds,
       true,
       {"SetActive"},
       false,
       {mutter, display, freedesktop}},
      {"screen shield without a GNOME Shell is not asked",
       {"gnome"},
       {},
       ":7",
       Xset::kSucceeds,
       true,
       {},
       true,
       {mutter, display, freedesktop, gnome + "no org.gnome.Shell on the session bus"}},
      {"every D-Bus mechanism fails: xset",
       {"mutter", "display", "freedesktop", "gnome", "shell"},
       {"ResetIdletime", "Set", "SimulateUserActivity", "SetActive"},
       ":7",
       Xset::kSucceeds,
       true,
       {"ResetIdletime", "Set", "SimulateUserActivity", "SetActive"},
       true,
       {mutter, display, freedesktop, gnome}},
      {"empty DISPLAY still runs xset",
       {},
       {},
       "",
       Xset::kSucceeds,
       true,
       {},
       true,
       {mutter, display, freedesktop, gnome}},
      {"nothing at all",
       {},
       {},
       std::nullopt,
       Xset::kSucceeds,
       false,
       {},
       false,
       {mutter, display, freedesktop, gnome, xset + "DISPLAY is not set"}},
      {"xset fails",
       {},
       {},
       ":7",
       Xset::kFails,
       false,
       {},
       true,
       {mutter, display, freedesktop, gnome, xset + "exited with status 1"}},
      {"xset not on PATH",
       {},
       {},
       ":7",
       Xset::kMissing,
       false,
       {},
       false,
       {mutter, display, freedesktop, gnome, xset}},
  };
  capture_log();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logged().clear();
    TestBuses buses;
    if (!c.services.empty()) buses.start_screen_services(c.services, c.fail);
    const auto xset_log = buses.dir() / "xset-runs.log";
    const auto bin = write_fake_xset(buses, c.xset, xset_log);
    // Set after the services have started, so launching them does not depend on a folder that
    // holds at most the fake xset.
    ScopedEnv path("PATH", bin.string());
    ScopedEnv display("DISPLAY", c.display);

    const Answer outcome = wake();
    EXPECT_EQ(outcome.ok(), c.awakened);
    EXPECT_EQ(outcome.text(),
              c.awakened ? "Screen awakened" : "No screen wake mechanism available");
    EXPECT_EQ(methods_called(buses), c.called);
    // Checks arguments only where the call was made; whether it was made is settled by the
    // comparison with `called` above.
    for (const auto& call : buses.screensaver_calls("SetActive"))
      EXPECT_EQ(call.args, Json::array({false}));
    for (const auto& call : buses.screensaver_calls("Set"))
      EXPECT_EQ(call.args,
                Json::parse(R"(["org.gnome.Mutter.DisplayConfig", "PowerSaveMode", 0])"));
    EXPECT_EQ(lines_of(xset_log).size(), c.xset_started ? 1u : 0u);
    const auto failures = failures_logged();
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(failures.size(), c.failures.size()) << ::testing::PrintToString(failures);
    for (std::size_t i = 0; i < failures.size(); ++i) {
      // rfind with position 0 matches only at the start of the line. " failed: " is nine
      // characters long, so the size check after it demands at least one character of reason.
      EXPECT_EQ(failures[i].rfind(c.failures[i], 0), 0u) << failures[i];
      // Each failure says why, not only that it failed.
      EXPECT_GT(failures[i].size(), failures[i].find(" failed: ") + 9) << failures[i];
    }
  }
}

// xset is the last resort, started with our environment, and bounded in time.
TEST(WakeScreen, XsetRunsWithOurEnvironmentAndIsBounded) {
  constexpr auto kXsetBound = 300ms;
  set_xset_timeout_for_testing(kXsetBound);
  for (const Xset behaviour : {Xset::kSucceeds, Xset::kHangs}) {
    // No service is started here, so the D-Bus mechanisms all fail and the chain gets as far as
    // xset.
    TestBuses buses;
    const auto xset_log = buses.dir() / "xset-runs.log";
    const auto bin = write_fake_xset(buses, behaviour, xset_log);
    ScopedEnv path("PATH", bin.string());
    ScopedEnv display("DISPLAY", ":7");
    ScopedEnv mark("SUNHOLLOW_TEST_MARK", "inherited");
    const auto started = std::chrono::steady_clock::now();
    const Answer outcome = wake();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(outcome.ok(), behaviour == Xset::kSucceeds);
    const auto runs = lines_of(xset_log);
    ASSERT_EQ(runs.size(), 1u);
    const auto fields = split(runs[0]);
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[1], "dpms force on");
    EXPECT_EQ(fields[2], ":7");
    EXPECT_EQ(fields[3], "inherited");
    if (behaviour == Xset::kHangs) {
      // The lower bound shows that the timeout ended the wait rather than an early failure; the
      // upper one shows that the 60 second sleep was not waited out.
      EXPECT_GE(took, kXsetBound);
      EXPECT_LT(took, 5s);
      // Killed and reaped: the PID is gone.
      EXPECT_TRUE(testing::wait_until([&] { return ::kill(std::stoi(fields[0]), 0) == -1; }));
      EXPECT_EQ(errno, ESRCH);
    }
  }
  // The timeout is shared by the whole process and would otherwise stay at 300 ms for later tests.
  set_xset_timeout_for_testing(5s);
}

// A service that never answers costs its bounded wait, and the next mechanism still
// wakes the screen; the caller never waits meanwhile.
TEST(WakeScreen, HungServiceIsPassedOver) {
  capture_log();
  constexpr auto kCallBound = 400ms;
  set_wake_call_timeout_for_testing(kCallBound);
  TestBuses buses;
  buses.start_screen_services({"mutter", "freedesktop"}, {}, /*hang=*/true);
  const auto bin = write_fake_xset(buses, Xset::kSucceeds, buses.dir() / "xset-runs.log");
  ScopedEnv path("PATH", bin.string());
  ScopedEnv display("DISPLAY", ":7");

  std::optional<Answer> answer;
  const auto started = std::chrono::steady_clock::now();
  wake_screen([&](Answer a) { answer = std::move(a); });
  // The limit lies well below the 400 ms call bound, so blocking on even one hung service would
  // exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms) << "wake_screen waited";
  ASSERT_TRUE(testing::wait_until([&] { return answer.has_value(); }));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(answer->ok()) << answer->text();
  // Two waits of 400 ms make at least 800 ms; asking both services at once would finish sooner.
  EXPECT_GE(took, 2 * kCallBound);  // both hung services waited for, one after the other
  EXPECT_LT(took, 10s);
  EXPECT_EQ(methods_called(buses), (std::vector<std::string>{"ResetIdletime"}))
      << "the hung mock took no second call";
  const auto failures = failures_logged();
  ASSERT_GE(failures.size(), 2u);
  EXPECT_NE(failures[0].find("Timeout"), std::string::npos) << failures[0];
  set_wake_call_timeout_for_testing(3s);
}

TEST(WakeScreen, EachCallUsesItsOwnConnectionAndClosesIt) {
  TestBuses buses;
  buses.start_screensaver();
  // Without DISPLAY the xset step cannot succeed, so a good answer must have come over D-Bus.
  ScopedEnv display("DISPLAY", std::nullopt);
  ASSERT_TRUE(wake().ok());
  ASSERT_TRUE(wake().ok());
  const auto calls = buses.screensaver_calls("SimulateUserActivity");
  ASSERT_EQ(calls.size(), 2u);
  // A bus does not reuse unique names, so two different senders mean two separate connections.
  EXPECT_NE(calls[0].sender, calls[1].sender);
  // Polled because the bus drops a name only once it has noticed the disconnect, which can be
  // after the answer arrived.
  EXPECT_TRUE(testing::wait_until([&] {
    return !buses.name_has_owner(false, calls[0].sender) &&
           !buses.name_has_owner(false, calls[1].sender);
  }));
}

}  // namespace
}  // namespace sunhollow
