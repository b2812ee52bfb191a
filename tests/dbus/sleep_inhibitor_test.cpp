// Sleep inhibition against a real logind mock (python3-dbusmock) and a ScreenSaver
// stand-in, each on its own private bus.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "linux/sleep_inhibitor.hpp"
#include "test_bus.hpp"

namespace sunhollow {
namespace {

using testing::TestBuses;
using testing::wait_until;
using namespace std::chrono_literals;

const std::vector<std::string> kLogindLock{"sleep:idle", "Sunhollow", "An alarm is active",
                                           "block"};
constexpr char kNeither[] =
    "Neither logind nor the screensaver service accepted the inhibit request";

// The same clock the ScreenSaver mock stamps its log with.
double monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Held {
  bool present = false;
  std::optional<std::uint32_t> cookie;
  bool has_connection = false;
  bool has_lock = false;
};

Held held() {
  if (!INHIBITOR.inhibitor) return {};
  const auto& i = *INHIBITOR.inhibitor;
  return {true, i.screensaver_cookie(), i.session_connection() != nullptr, i.holds_logind_lock()};
}

// One prevent_sleep, answered once its replies are in.
Answer prevent(std::uint32_t minutes) {
  return testing::await_answer(
      [&](std::function<void(Answer)> done) { prevent_sleep(minutes, std::move(done)); });
}

class SleepInhibitorTest : public ::testing::Test {
 protected:
  void SetUp() override { allow_sleep(); }
  void TearDown() override {
    allow_sleep();
    set_release_minute_for_testing(60s);
  }

  bool logind_empty() { return buses.logind_inhibitors().empty(); }

  TestBuses buses;
};

TEST_F(SleepInhibitorTest, BothServicesHeldThenReleasedOnTheConnectionThatInhibited) {
  buses.start_logind();
  buses.start_screensaver();

  const Answer outcome = prevent(720);
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.text(), "Sleep prevented for 720 minutes");

  EXPECT_EQ(buses.logind_inhibitors(), std::vector<std::vector<std::string>>{kLogindLock});
  const auto inhibits = buses.screensaver_calls("Inhibit");
  ASSERT_EQ(inhibits.size(), 1u);
  EXPECT_EQ(inhibits[0].args, Json::parse(R"(["Sunhollow", "An alarm is active"])"));
  const Held h = held();
  ASSERT_TRUE(h.present);
  EXPECT_EQ(h.cookie, 4101u);
  EXPECT_TRUE(h.has_connection);
  EXPECT_TRUE(h.has_lock);
  // The ScreenSaver connection stays open; the system-bus one is already closed, so
  // only the harness and the mock remain there.
  EXPECT_TRUE(buses.name_has_owner(false, inhibits[0].sender));
  EXPECT_EQ(buses.connection_count(true), 2u);

  allow_sleep();
  // Released at once here; the service hears of it without the caller waiting.
  EXPECT_FALSE(held().present);
  ASSERT_TRUE(wait_until([&] { return buses.screensaver_calls("UnInhibit").size() == 1; }));
  const auto uninhibits = buses.screensaver_calls("UnInhibit");
  EXPECT_EQ(uninhibits[0].args, Json::array({4101}));
  EXPECT_EQ(uninhibits[0].sender, inhibits[0].sender);
  EXPECT_FALSE(held().present);
  EXPECT_TRUE(wait_until([&] { return logind_empty(); }));
  EXPECT_TRUE(wait_until([&] { return !buses.name_has_owner(false, inhibits[0].sender); }));
}

enum class Logind { kUp, kAbsent, kRefuses, kWrongReply };
enum class ScreenSaver { kUp, kAbsent, kRefuses };

struct AvailabilityCase {
  const char* name;
  Logind logind;
  ScreenSaver screensaver;
  bool ok;
  bool cookie;
  bool lock;
};

TEST_F(SleepInhibitorTest, EitherServiceIsEnoughAndOnlyWhatWasGrantedIsReleased) {
  const AvailabilityCase cases[] = {
      {"logind only, no screensaver", Logind::kUp, ScreenSaver::kAbsent, true, false, true},
      {"logind only, screensaver refuses", Logind::kUp, ScreenSaver::kRefuses, true, false, true},
      {"screensaver only, no logind", Logind::kAbsent, ScreenSaver::kUp, true, true, false},
      {"screensaver only, logind refuses", Logind::kRefuses, ScreenSaver::kUp, true, true, false},
      {"screensaver only, logind answers no descriptor", Logind::kWrongReply, ScreenSaver::kUp,
       true, true, false},
      {"neither service present", Logind::kAbsent, ScreenSaver::kAbsent, false, false, false},
      {"both refuse", Logind::kRefuses, ScreenSaver::kRefuses, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestBuses world;
    if (c.logind != Logind::kAbsent) world.start_logind();
    if (c.logind == Logind::kRefuses)
      world.override_logind_inhibit("h",
                                    "raise dbus.exceptions.DBusException('no', "
                                    "name='org.freedesktop.DBus.Error.AccessDenied')");
    if (c.logind == Logind::kWrongReply)
      world.override_logind_inhibit("s", "ret = 'not a descriptor'");
    if (c.screensaver != ScreenSaver::kAbsent)
      world.start_screensaver(c.screensaver == ScreenSaver::kRefuses);

    const Answer outcome = prevent(720);
    EXPECT_EQ(outcome.ok(), c.ok);
    EXPECT_EQ(outcome.text(), c.ok ? "Sleep prevented for 720 minutes" : kNeither);
    const Held h = held();
    EXPECT_EQ(h.present, c.ok);
    EXPECT_EQ(h.cookie.has_value(), c.cookie);
    EXPECT_EQ(h.has_connection, c.cookie);
    EXPECT_EQ(h.has_lock, c.lock);
    // A refused or absent ScreenSaver leaves no connection open behind: only the harness.
    if (!c.cookie) {
      EXPECT_EQ(world.connection_count(false), c.screensaver == ScreenSaver::kAbsent ? 1u : 2u);
    }
    if (c.logind != Logind::kAbsent) {
      EXPECT_EQ(world.logind_inhibitors().size(), c.lock ? 1u : 0u);
    }

    allow_sleep();
    EXPECT_FALSE(held().present);
    if (c.screensaver != ScreenSaver::kAbsent) {
      // The harness's own call comes after ours on the mock's queue.
      EXPECT_TRUE(world.name_has_owner(false, "org.freedesktop.ScreenSaver"));
      EXPECT_TRUE(wait_until(
          [&] { return world.screensaver_calls("UnInhibit").size() == (c.cookie ? 1u : 0u); }));
    }
    if (c.logind != Logind::kAbsent) {
      EXPECT_TRUE(wait_until([&] { return world.logind_inhibitors().empty(); }));
    }
  }
}

TEST_F(SleepInhibitorTest, NoBusAtAllIsTheSameRefusal) {
  testing::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS",
                             "unix:path=" + (buses.dir() / "no-such-bus").string());
  testing::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS",
                            "unix:path=" + (buses.dir() / "no-such-bus").string());
  const Answer outcome = prevent(720);
  EXPECT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.text(), kNeither);
  EXPECT_FALSE(held().present);
}

TEST_F(SleepInhibitorTest, RefusedRequestStillReleasesTheInhibitionHeldBefore) {
  buses.start_logind();
  buses.start_screensaver();
  ASSERT_TRUE(prevent(720).ok());
  const auto first = buses.screensaver_calls("Inhibit").at(0);

  buses.set_screensaver_refuses_inhibit(true);
  buses.override_logind_inhibit(
      "h",
      "raise dbus.exceptions.DBusException('no', name='org.freedesktop.DBus.Error.AccessDenied')");
  const Answer outcome = prevent(720);
  EXPECT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.text(), kNeither);

  ASSERT_TRUE(wait_until([&] { return buses.screensaver_calls("UnInhibit").size() == 1; }));
  const auto uninhibits = buses.screensaver_calls("UnInhibit");
  EXPECT_EQ(uninhibits[0].args, Json::array({4101}));
  EXPECT_EQ(uninhibits[0].sender, first.sender);
  EXPECT_FALSE(held().present);
  EXPECT_TRUE(wait_until([&] { return logind_empty(); }));
}

// A release timer of an earlier request must not end a later inhibition. The first
// timer is due after 2 "minutes", the second request's after 4: the later inhibition
// must survive until its own timer, not end when the first timer fires.
TEST_F(SleepInhibitorTest, OnlyTheNewestTimerReleases) {
  constexpr auto kMinute = 100ms;
  for (const bool allow_in_between : {false, true}) {
    SCOPED_TRACE(allow_in_between ? "allow_sleep, then a new request" : "second request");
    TestBuses world;
    world.start_logind();
    world.start_screensaver();
    set_release_minute_for_testing(kMinute);

    ASSERT_TRUE(prevent(2).ok());
    if (allow_in_between) {
      allow_sleep();
      EXPECT_TRUE(wait_until([&] { return world.screensaver_calls("UnInhibit").size() == 1; }));
    }
    const double second_asked = monotonic_ms();
    ASSERT_TRUE(prevent(4).ok());

    // The first inhibition ended before the second was asked for.
    auto calls = world.screensaver_calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].method, "Inhibit");
    EXPECT_EQ(calls[1].method, "UnInhibit");
    EXPECT_EQ(calls[1].args, Json::array({4101}));
    EXPECT_EQ(calls[1].sender, calls[0].sender);
    EXPECT_EQ(calls[2].method, "Inhibit");
    EXPECT_NE(calls[2].sender, calls[0].sender);  // a fresh connection
    EXPECT_TRUE(wait_until([&] { return world.logind_inhibitors().size() == 1; }));

    ASSERT_TRUE(wait_until([&] { return world.screensaver_calls("UnInhibit").size() == 2; }));
    const auto last = world.screensaver_calls("UnInhibit").at(1);
    EXPECT_EQ(last.args, Json::array({4102}));
    EXPECT_EQ(last.sender, calls[2].sender);
    EXPECT_GE(last.monotonic_ms, second_asked + 4 * 100.0);
    EXPECT_TRUE(wait_until([&] { return world.logind_inhibitors().empty(); }));
    EXPECT_TRUE(wait_until([] { return !held().present; }));
    set_release_minute_for_testing(60s);
  }
}

TEST_F(SleepInhibitorTest, ZeroMinutesReleasesAtOnce) {
  buses.start_logind();
  buses.start_screensaver();
  // Full-length minutes: only a zero-length wait can release within the test.
  const Answer outcome = prevent(0);
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.text(), "Sleep prevented for 0 minutes");
  EXPECT_TRUE(wait_until([&] { return buses.screensaver_calls("UnInhibit").size() == 1; }));
  EXPECT_TRUE(wait_until([&] { return logind_empty(); }));
  EXPECT_FALSE(held().present);
}

// A release meant for an earlier generation must leave the newer inhibition alone,
// whatever the counter says: the one taken out must be the one stored for it.
TEST_F(SleepInhibitorTest, TimerThatLostTheRaceLeavesTheNewerInhibition) {
  buses.start_logind();
  buses.start_screensaver();
  ASSERT_TRUE(prevent(720).ok());
  const std::uint64_t first = INHIBITOR_GENERATION;
  ASSERT_TRUE(prevent(720).ok());
  const std::uint64_t second = INHIBITOR_GENERATION;

  // As if the first timer had read the counter just before the second request.
  INHIBITOR_GENERATION = first;
  release_if_current(first);
  EXPECT_EQ(held().cookie, 4102u);
  ASSERT_TRUE(wait_until([&] { return buses.screensaver_calls("UnInhibit").size() == 1; }));

  INHIBITOR_GENERATION = second;
  release_if_current(second);
  EXPECT_FALSE(held().present);
  EXPECT_TRUE(wait_until([&] { return buses.screensaver_calls("UnInhibit").size() == 2; }));
  EXPECT_TRUE(wait_until([&] { return logind_empty(); }));
}

// The page let go (allow_sleep) or asked anew while a request still waited for its
// replies: what that request obtains afterwards is given back, never kept.
TEST_F(SleepInhibitorTest, RequestOvertakenBeforeItsRepliesKeepsNothing) {
  for (const bool by_newer_request : {false, true}) {
    SCOPED_TRACE(by_newer_request ? "a newer request" : "allow_sleep");
    TestBuses world;
    world.start_logind();
    world.start_screensaver();
    std::vector<Answer> answers;
    prevent_sleep(720, [&](Answer a) { answers.push_back(std::move(a)); });
    ASSERT_TRUE(answers.empty()) << "answered before any reply could come";
    if (by_newer_request)
      prevent_sleep(5, [&](Answer a) { answers.push_back(std::move(a)); });
    else
      allow_sleep();
    ASSERT_TRUE(wait_until([&] { return answers.size() == (by_newer_request ? 2u : 1u); }));
    // The first request's answer names its fate, whichever answer comes first.
    std::vector<std::string> texts;
    for (const auto& a : answers) texts.push_back(a.text());
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts.back(), "Sleep prevention was ended before it was granted");
    const auto inhibits = world.screensaver_calls("Inhibit");
    if (by_newer_request) {
      EXPECT_EQ(texts.front(), "Sleep prevented for 5 minutes");
      ASSERT_EQ(inhibits.size(), 2u);
      // Only the newer one is held: the first one's cookie went back on its own
      // connection.
      const Held h = held();
      ASSERT_TRUE(h.present);
      ASSERT_TRUE(wait_until([&] { return world.screensaver_calls("UnInhibit").size() == 1; }));
      const auto given_back = world.screensaver_calls("UnInhibit")[0];
      EXPECT_NE(given_back.args, Json::array({*h.cookie}));
      EXPECT_TRUE(wait_until([&] { return world.logind_inhibitors().size() == 1; }));
    } else {
      EXPECT_FALSE(held().present);
      ASSERT_EQ(inhibits.size(), 1u);
      ASSERT_TRUE(wait_until([&] { return world.screensaver_calls("UnInhibit").size() == 1; }));
      EXPECT_EQ(world.screensaver_calls("UnInhibit")[0].sender, inhibits[0].sender);
      EXPECT_TRUE(wait_until([&] { return world.logind_inhibitors().empty(); }));
    }
    allow_sleep();
  }
}

TEST(ReleaseDelay, NoNumberOfMinutesOverflows) {
  EXPECT_EQ(release_delay(0, 60s), 0ms);
  EXPECT_EQ(release_delay(720, 60s), 43'200'000ms);
  EXPECT_EQ(release_delay(std::numeric_limits<std::uint32_t>::max(), 60s).count(),
            4294967295LL * 60'000);
}

}  // namespace
}  // namespace sunhollow
