// Window commands, the UI scale and the variant fetch against a recording window.
#include <gtest/gtest.h>

#include "lib/command_table.hpp"
#include "lib/requested_variant.hpp"
#include "lib/window.hpp"
#include "lib/window_commands.hpp"

namespace sunhollow {
namespace {

// Tests the window commands by sending them by name through the real command table to a fake
// window that logs its calls and keeps its own visibility, zoom and size. Fixture wires that
// window, a variant store and the table into one context, so a test sets a failure text,
// dispatches a command, then checks both the answer and what reached the window. Each test, and
// each case of the scale table, builds a new Fixture, so no log or state carries over. The last
// test checks the number formatting that the scale errors rely on.
class RecordingWindow : public Window {
 public:
  std::vector<std::string> calls;
  bool visible = true;
  // Empty means the call succeeds; a text is returned as its error. The attempt is logged either
  // way, but the state changes only on success.
  std::optional<std::string> fail_show, fail_hide, fail_zoom, fail_resize, fail_redraw;
  double zoom = 1.0, width = 700, height = 650;

  std::optional<std::string> show() override {
    calls.push_back("show");
    if (!fail_show) visible = true;
    return fail_show;
  }
  std::optional<std::string> unminimize() override {
    calls.push_back("unminimize");
    return std::nullopt;
  }
  std::optional<std::string> focus() override {
    calls.push_back("focus");
    return std::nullopt;
  }
  std::optional<std::string> hide() override {
    calls.push_back("hide");
    if (!fail_hide) visible = false;
    return fail_hide;
  }
  std::optional<bool> is_visible() override { return visible; }
  std::optional<std::string> set_zoom(double level) override {
    calls.push_back("zoom");
    if (!fail_zoom) zoom = level;
    return fail_zoom;
  }
  std::optional<std::string> set_inner_size(double w, double h) override {
    calls.push_back("resize");
    // The comma makes both assignments one statement under the if, so a failed resize changes
    // neither.
    if (!fail_resize) width = w, height = h;
    return fail_resize;
  }
  std::optional<std::string> redraw() override {
    calls.push_back("redraw");
    return fail_redraw;
  }
};

struct Fixture {
  CommandTable table = build_command_table();
  RecordingWindow window;
  RequestedVariant variant;
  // Holds pointers to the members above, so it must stay declared after them. Both window slots
  // name the same window, so one log catches every call.
  CommandContext ctx{&window, &window, &variant};
  Answer call(const std::string& name, const Json& args = Json::object()) {
    // std::get throws if the command did not answer at once, which fails the test.
    return std::get<Answer>(dispatch(table, name, args, ctx));
  }
};

TEST(WindowCommands, ShowHideAndVisibility) {
  Fixture f;
  EXPECT_TRUE(f.call("hide_window").ok());
  // Hiding a hidden window still succeeds and still reaches the window, hence two "hide" entries
  // below.
  EXPECT_TRUE(f.call("hide_window").ok());
  EXPECT_EQ(f.call("is_window_visible").json(), false);
  EXPECT_EQ(f.call("show_window").json(), nullptr);
  EXPECT_EQ(f.call("is_window_visible").json(), true);
  // is_visible() logs nothing, so the two questions leave no trace here.
  EXPECT_EQ(f.window.calls,
            (std::vector<std::string>{"hide", "hide", "show", "unminimize", "focus"}));
}

TEST(WindowCommands, FailuresFollowTheirRules) {
  Fixture f;
  // Showing drops its failures and still tries the later steps.
  f.window.fail_show = "refused";
  EXPECT_TRUE(f.call("show_window").ok());
  EXPECT_EQ(f.window.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
  f.window.fail_hide = "cannot hide";
  Answer hidden = f.call("hide_window");
  EXPECT_FALSE(hidden.ok());
  EXPECT_EQ(hidden.error_text(), "cannot hide");
  // A question that cannot be answered counts as visible.
  struct NoAnswer : RecordingWindow {
    std::optional<bool> is_visible() override { return std::nullopt; }
  } silent;
  // Only the caller is swapped; f.window stays as it was.
  f.ctx.caller = &silent;
  EXPECT_EQ(f.call("is_window_visible").json(), true);
}

// A fresh drawing of the calling window; its failure, or no caller, is an error.
TEST(WindowCommands, RedrawWindow) {
  Fixture f;
  EXPECT_EQ(f.call("redraw_window").json(), nullptr);
  EXPECT_EQ(f.window.calls, (std::vector<std::string>{"redraw"}));
  f.window.fail_redraw = "The window is gone";
  Answer failed = f.call("redraw_window");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error_text(), "The window is gone");
  f.ctx.caller = nullptr;
  Answer nobody = f.call("redraw_window");
  ASSERT_FALSE(nobody.ok());
  EXPECT_EQ(nobody.error_text(), "No calling window");
}

TEST(WindowCommands, UiScale) {
  struct Case {
    Json scale;
    std::string error;  // empty: applied
    double zoom, width, height;
  };
  // Accepted scales multiply the 700 by 650 base: 1.25 gives 875 by 812.5. 1.0000005 is close
  // enough to count as 1, while 1.00001 is refused. Long numbers are cut to 64 characters before
  // the ellipsis: "-0." takes three, which leaves the 61 zeros of the last case.
  const std::vector<Case> cases = {
      {1.25, "", 1.25, 875, 812.5},
      {0.5, "", 0.5, 350, 325},
      {0.75, "", 0.75, 525, 487.5},
      {1, "", 1.0, 700, 650},
      {1.0000005, "", 1.0, 700, 650},
      {1.00001, "Unsupported scale 1.00001", 0, 0, 0},
      {2, "Unsupported scale 2", 0, 0, 0},
      {0, "Unsupported scale 0", 0, 0, 0},
      {0.8, "Unsupported scale 0.8", 0, 0, 0},
      {-1.5, "Unsupported scale -1.5", 0, 0, 0},
      {1e21, "Unsupported scale 1000000000000000000000", 0, 0, 0},
      {1e-7, "Unsupported scale 0.0000001", 0, 0, 0},
      // A number of hundreds of digits is echoed as any other input: its first 64.
      {1e300, "Unsupported scale " + format_plain_number(1e300).substr(0, 64) + "\u2026", 0, 0, 0},
      {-1e-300, "Unsupported scale -0." + std::string(61, '0') + "\u2026", 0, 0, 0},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.window.zoom = 9;  // sentinel: must stay when refused
    Answer a = f.call("set_ui_scale", {{"scale", c.scale}});
    if (c.error.empty()) {
      ASSERT_TRUE(a.ok()) << c.scale << ": " << a.error_text();
      // An exact comparison: 1.0000005 must arrive as 1.0, not as it was given.
      EXPECT_EQ(f.window.zoom, c.zoom) << c.scale;
      EXPECT_EQ(f.window.width, c.width) << c.scale;
      EXPECT_EQ(f.window.height, c.height) << c.scale;
    } else {
      EXPECT_EQ(a.error_text(), c.error);
      EXPECT_EQ(f.window.zoom, 9);
      // The check comes before any window call, so a refused scale leaves no half-applied state.
      EXPECT_TRUE(f.window.calls.empty());
    }
  }
}

TEST(WindowCommands, ZoomFailureLeavesSizeAndResizeFailureKeepsZoom) {
  Fixture f;
  f.window.fail_zoom = "no zoom";
  EXPECT_EQ(f.call("set_ui_scale", {{"scale", 0.5}}).error_text(), "no zoom");
  // Zoom goes first, and its failure ends the command before the resize.
  EXPECT_EQ(f.window.width, 700);
  Fixture g;
  g.window.fail_resize = "no resize";
  EXPECT_EQ(g.call("set_ui_scale", {{"scale", 0.5}}).error_text(), "no resize");
  // A failed resize does not roll the zoom back.
  EXPECT_EQ(g.window.zoom, 0.5);
}

TEST(WindowCommands, TakeRequestedVariantEmptiesTheState) {
  Fixture f;
  EXPECT_EQ(f.call("take_requested_variant").json(), nullptr);
  f.variant.store("holz");
  f.variant.store("petrol");
  // One slot, not a queue: the second store replaced "holz", and taking the value empties the
  // slot.
  EXPECT_EQ(f.call("take_requested_variant").json(), "petrol");
  EXPECT_EQ(f.call("take_requested_variant").json(), nullptr);
}

TEST(FormatPlainNumber, FewestDigitsWithoutExponent) {
  // The shortest digits that still read back as the same double: 0.1 + 0.2 needs all seventeen,
  // since "0.3" would be a different value.
  const std::vector<std::pair<double, std::string>> cases = {
      {2, "2"},         {1.5, "1.5"},
      {0.8, "0.8"},     {1.00001, "1.00001"},
      {0, "0"},         {0.1 + 0.2, "0.30000000000000004"},
      {-0.25, "-0.25"}, {123456789, "123456789"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(format_plain_number(value), text);
}

}  // namespace
}  // namespace sunhollow
