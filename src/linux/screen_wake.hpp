// Turning the screen on shortly before an alarm rings.
#pragma once

#include <chrono>

#include "linux/sleep_inhibitor.hpp"

namespace sunhollow {

// Asks the ScreenSaver service to simulate user activity, then, when DISPLAY is set
// (even empty), runs `xset dpms force on`. "Screen awakened" when either worked,
// else the error "No screen wake mechanism available".
Answer wake_screen();

// Tests shorten how long wake_screen waits for `xset` before killing it (5 s by
// default); a hung X server must not freeze the window for good.
void set_xset_timeout_for_testing(std::chrono::milliseconds timeout);

}  // namespace sunhollow
