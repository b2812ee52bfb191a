// Keeping the computer awake for a bounded time: a lock from systemd-logind on the
// system bus and an inhibition from the freedesktop ScreenSaver service on the session
// bus, whichever of the two is granted.
//
// Everything here runs on the UI thread's main loop and never waits there: the
// D-Bus calls are asynchronous, and the release after the requested minutes is one
// timer in that loop, replaced by every new request and removed by allow_sleep. No
// thread is started, so no number of requests can leave threads behind.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "linux/answer.hpp"
#include "linux/glib_ptr.hpp"
#include "linux/unique_fd.hpp"

namespace sunhollow {

// One held inhibition: a ScreenSaver cookie with the connection that obtained it, a
// logind lock descriptor, or both. Never stored with neither.
class SleepInhibitor {
 public:
  SleepInhibitor(std::optional<std::uint32_t> cookie, GPtr<GDBusConnection> session,
                 UniqueFd logind_lock);
  SleepInhibitor(SleepInhibitor&& other) noexcept;
  SleepInhibitor& operator=(SleepInhibitor&& other) noexcept;
  // Dropping an inhibitor without release() sends nothing: the bus and the kernel end
  // both locks when the connection and the descriptor go away.
  ~SleepInhibitor() = default;

  const std::optional<std::uint32_t>& screensaver_cookie() const { return cookie_; }
  GDBusConnection* session_connection() const { return session_.get(); }
  bool holds_logind_lock() const { return logind_lock_.valid(); }

  // Sends UnInhibit(u cookie) on the connection that obtained the cookie and closes
  // that connection once the reply (or its error) is in, without waiting for it;
  // closes the logind descriptor at once.
  void release();

 private:
  std::optional<std::uint32_t> cookie_;
  GPtr<GDBusConnection> session_;  // present exactly when cookie_ is
  UniqueFd logind_lock_;
};

// The inhibition currently held, process-wide. Touched on the UI thread only.
struct HeldInhibitor {
  std::optional<SleepInhibitor> inhibitor;
  // The INHIBITOR_GENERATION value the held inhibitor was stored with.
  std::uint64_t generation = 0;
  // The main-loop source that ends the held inhibition; 0 when none is armed.
  guint release_timer = 0;
};

extern HeldInhibitor& INHIBITOR;

// Moved by every allow_sleep (including the one that starts each prevent_sleep) and
// once more by every successful prevent_sleep. A request whose replies come in after
// the counter moved on was overtaken: what it obtained is released again.
extern std::uint64_t INHIBITOR_GENERATION;

using SleepDone = std::function<void(Answer)>;

// Releases what is held, removes its release timer, then asks both services at once.
// `done` hears, on the UI thread, "Sleep prevented for {minutes} minutes" or the
// error "Neither logind nor the screensaver service accepted the inhibit request";
// a request overtaken by a newer one or by allow_sleep before its replies came
// answers "Sleep prevention was ended before it was granted" and keeps nothing. The
// inhibition ends by itself after `minutes` minutes.
void prevent_sleep(std::uint32_t minutes, SleepDone done);

// Ends the held inhibition, if any, and removes its release timer. Returns at once.
void allow_sleep();

// What the release timer of `generation` does once its time is up: ends the held
// inhibition if it is still the one stored with `generation`; otherwise nothing.
void release_if_current(std::uint64_t generation);

// Always true: inhibiting needs no permission that could be checked beforehand.
bool check_sleep_permission();

// How long the release waits for `minutes` minutes of `minute` each, computed in 64
// bits so that no number of minutes overflows.
std::chrono::milliseconds release_delay(std::uint32_t minutes, std::chrono::milliseconds minute);

// Tests shorten the "minute" of release timers started from now on (60 s by default).
void set_release_minute_for_testing(std::chrono::milliseconds minute);

}  // namespace sunhollow
