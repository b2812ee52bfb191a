/*
 * Registers the window commands and runs them through on_ui against the windows held in
 * CommandContext. Showing acts on the main window and drops failures, while hiding, scaling and
 * redrawing act on the calling window and hand its error text back. A scale request must first
 * pass match_ui_scale, so only a listed factor reaches the window.
 */
#include "window_commands.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "app_info.hpp"
#include "requested_variant.hpp"
#include "shell/echo.hpp"
#include "window.hpp"

namespace sunhollow {

void show_main_window(Window* main) {
  if (main == nullptr) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->focus();
}

// Returns the listed value rather than the request, so 0.7500004 is applied as exactly 0.75. NaN
// fails each comparison and infinity is never close enough, so both give no match.
std::optional<double> match_ui_scale(double requested) {
  for (double allowed : {0.5, 0.75, 1.0, 1.25})
    if (std::fabs(requested - allowed) < 0.000001) return allowed;
  return std::nullopt;
}

std::string format_plain_number(double value) {
  // Fixed notation can run long: 1e300 takes 301 digits and 5e-324 takes 326 characters, so the
  // buffer is sized for the extremes of double.
  std::array<char, 512> buffer;
  auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer.data(), end);
}

void add_window_commands(CommandTable& table) {
  table.add({"show_window", {}, on_ui([](const Args&, CommandContext& ctx) {
               show_main_window(ctx.main);
               return Answer::value();
             })});
  table.add({"hide_window", {}, on_ui([](const Args&, CommandContext& ctx) {
               if (ctx.caller == nullptr) return Answer::error("No calling window");
               if (auto failure = ctx.caller->hide()) return Answer::error(*failure);
               return Answer::value();
             })});
  table.add({"is_window_visible", {}, on_ui([](const Args&, CommandContext& ctx) {
               // An unanswerable question counts as visible, so the page then leaves
               // the window shown after an alarm.
               std::optional<bool> visible = ctx.caller ? ctx.caller->is_visible() : std::nullopt;
               return Answer::value(visible.value_or(true));
             })});
  table.add(
      {"set_ui_scale", {{"scale", ArgType::F64}}, on_ui([](const Args& args, CommandContext& ctx) {
         double requested = args.number("scale");
         auto scale = match_ui_scale(requested);
         // Refused before the caller is looked at, so a bad scale gets this error even when no
         // window called.
         if (!scale)
           return Answer::error("Unsupported scale " +
                                shell::echo_input(format_plain_number(requested)));
         if (ctx.caller == nullptr) return Answer::error("No calling window");
         if (auto failure = ctx.caller->set_zoom(*scale)) return Answer::error(*failure);
         // Runs only after the zoom succeeded. Both use the same matched factor: at 1.25 the
         // window becomes a quarter wider and taller than the base size.
         if (auto failure = ctx.caller->set_inner_size(kBaseWidth * *scale, kBaseHeight * *scale))
           return Answer::error(*failure);
         return Answer::value();
       })});
  table.add({"redraw_window", {}, on_ui([](const Args&, CommandContext& ctx) {
               if (ctx.caller == nullptr) return Answer::error("No calling window");
               if (auto failure = ctx.caller->redraw()) return Answer::error(*failure);
               return Answer::value();
             })});
  table.add({"take_requested_variant", {}, on_ui([](const Args&, CommandContext& ctx) {
               if (ctx.variant == nullptr) return Answer::value();
               auto name = ctx.variant->take();
               return name ? Answer::value(*name) : Answer::value();
             })});
}

}  // namespace sunhollow
