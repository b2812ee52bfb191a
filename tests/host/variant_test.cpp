// Variant requests from the command line and the handler for later starts.
#include <gtest/gtest.h>

#include "lib/app_info.hpp"
#include "lib/command_line.hpp"
#include "lib/requested_variant.hpp"

namespace sunhollow {
namespace {

using Args = std::vector<std::string>;

// The first "--variant" decides: "graphit" wins over a later "holz", and an unknown "purple" gives
// no variant instead of falling through to "holz". Names must match exactly, so "Holz" and "petrol
// " with its trailing space are refused, as is the "--variant=holz" form.
TEST(RequestedVariant, FromArguments) {
  const std::vector<std::pair<Args, std::optional<std::string>>> cases = {
      {{}, std::nullopt},
      {{"sunhollow"}, std::nullopt},
      {{"sunhollow", "--variant", "winter"}, "winter"},
      {{"sunhollow", "--variant", "Holz"}, std::nullopt},
      {{"sunhollow", "--variant", "graphit", "--variant", "holz"}, "graphit"},
      {{"sunhollow", "--variant", "purple", "--variant", "holz"}, std::nullopt},
      {{"sunhollow", "--variant"}, std::nullopt},
      {{"sunhollow", "--hidden", "--variant"}, std::nullopt},
      {{"sunhollow", "--variant", "--hidden"}, std::nullopt},
      {{"sunhollow", "--variant=holz"}, std::nullopt},
      {{"sunhollow", "--hidden", "--variant", "silber"}, "silber"},
      {{"sunhollow", "--variant", "nebel"}, "nebel"},
      {{"sunhollow", "--variant", "petrol "}, std::nullopt},
      // The program path itself is searched too.
      {{"--variant", "holz"}, "holz"},
  };
  for (const auto& [args, expected] : cases) {
    std::string shown;
    // The brackets make argument borders and stray spaces visible in a failure message, as in
    // "[petrol ]".
    for (const auto& a : args) shown += "[" + a + "]";
    EXPECT_EQ(parse_command_line(args).variant, expected) << shown;
  }
}

TEST(RequestedVariant, HiddenFlagMustMatchExactly) {
  EXPECT_TRUE(parse_command_line({"sunhollow", "--hidden"}).hidden);
  // The flag counts even where a variant name would stand; the same arguments yield no variant in
  // the test above.
  EXPECT_TRUE(parse_command_line({"sunhollow", "--variant", "--hidden"}).hidden);
  // After "--" too: a hand-over has always looked at every argument.
  EXPECT_TRUE(parse_command_line({"sunhollow", "--", "--hidden"}).hidden);
  EXPECT_FALSE(parse_command_line({"sunhollow", "--Hidden"}).hidden);
  EXPECT_FALSE(parse_command_line({"sunhollow", "--hidden=1"}).hidden);
  EXPECT_FALSE(parse_command_line({"sunhollow"}).hidden);
}

// Checks the order inside the handler as well as its effects. With "--variant silber --hidden" the
// name must already be stored when the single event fires, and the window is not shown. Were the
// event sent first, the callback would take nothing and the comparison with "silber" would fail.
TEST(SecondInstance, StoresEmitsAfterStoringAndShowsUnlessHidden) {
  struct Case {
    Args args;
    std::optional<std::string> stored;
    int events;
    int shows;
  };
  const std::vector<Case> cases = {
      {{"sunhollow"}, std::nullopt, 0, 1},
      {{"sunhollow", "--variant", "silber", "--hidden"}, "silber", 1, 0},
      {{"sunhollow", "--variant", "holz"}, "holz", 1, 1},
      {{"sunhollow", "--hidden"}, std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    RequestedVariant state;
    int events = 0, shows = 0;
    std::optional<std::string> seen_at_event;
    handle_second_instance(
        c.args, state,
        [&] {
          ++events;
          // The page fetches in reaction to the event and must find the name.
          seen_at_event = state.take();
          // Puts back what was taken, so that the final take() can still be compared with the
          // expected name.
          if (seen_at_event) state.store(*seen_at_event);
        },
        [&] { ++shows; });
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(shows, c.shows);
    // Without an event the callback has not run and seen_at_event says nothing about the handler.
    if (c.events) {
      EXPECT_EQ(seen_at_event, c.stored);
    }
    EXPECT_EQ(state.take(), c.stored);
  }
}

TEST(SingleInstanceName, BusNameAndObjectPath) {
  EXPECT_EQ(single_instance_bus_name(), "org.sunhollow.Sunhollow.SingleInstance");
  EXPECT_EQ(single_instance_object_path("org.sunhollow.Sunhollow.SingleInstance"),
            "/org/sunhollow/Sunhollow/SingleInstance");
  // D-Bus allows a hyphen in a bus name but not in an object path, so besides dots becoming
  // slashes "my-app" has to become "my_app".
  EXPECT_EQ(single_instance_object_path("com.my-app.X.SingleInstance"),
            "/com/my_app/X/SingleInstance");
}

}  // namespace
}  // namespace sunhollow
