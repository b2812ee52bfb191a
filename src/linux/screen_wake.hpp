// Turning the screen on shortly before an alarm rings.
#pragma once

#include <chrono>
#include <functional>

#include "linux/answer.hpp"

namespace sunhollow {

// Tries, one after the other, until one works: GNOME's idle monitor
// (org.gnome.Mutter.IdleMonitor ResetIdletime, GNOME on Wayland and X11 alike),
// GNOME's display configuration (org.gnome.Mutter.DisplayConfig PowerSaveMode set
// to 0, on), the freedesktop ScreenSaver's SimulateUserActivity (KDE and others), GNOME Shell's
// screen shield (org.gnome.ScreenSaver SetActive(false), only where a GNOME Shell
// is on the bus), then `xset dpms force on` when DISPLAY is set (even empty). Each
// failure is logged with its reason. `done` hears, on the calling thread's main
// context, "Screen awakened" or the error "No screen wake mechanism available".
// Nothing here waits: each step is asynchronous and bounded in time.
void wake_screen(std::function<void(Answer)> done);

// Tests shorten how long wake_screen waits for `xset` before killing it (5 s by
// default); a hung X server must not hold the wake for good.
void set_xset_timeout_for_testing(std::chrono::milliseconds timeout);

// Tests shorten how long each D-Bus mechanism may take to answer (3 s by default)
// before the next one is tried.
void set_wake_call_timeout_for_testing(std::chrono::milliseconds timeout);

}  // namespace sunhollow
