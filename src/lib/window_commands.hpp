// Window control, the UI scale and the colour-variant fetch.
#pragma once

#include <optional>
#include <string>

#include "command.hpp"

namespace sunhollow {

class Window;

// Show, restore from minimised, focus; each attempted, every failure dropped.
void show_main_window(Window* main);

// The allowed UI scale within 1e-6 of `requested`, if any.
std::optional<double> match_ui_scale(double requested);

// Plain decimal with the fewest digits that read back as the same number.
std::string format_plain_number(double value);

// show_window, hide_window, is_window_visible, set_ui_scale, take_requested_variant.
void add_window_commands(CommandTable& table);

}  // namespace sunhollow
