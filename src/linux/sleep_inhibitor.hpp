// Keeping the computer awake for a bounded time: a lock from systemd-logind on the
// system bus and an inhibition from the freedesktop ScreenSaver service on the session
// bus, whichever of the two is granted.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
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

  // UnInhibit(u cookie) on the connection that obtained the cookie (its outcome
  // ignored), then closes that connection, then the logind descriptor.
  void release();

 private:
  std::optional<std::uint32_t> cookie_;
  GPtr<GDBusConnection> session_;  // present exactly when cookie_ is
  UniqueFd logind_lock_;
};

// The inhibition currently held, process-wide.
struct HeldInhibitor {
  std::mutex mutex;
  std::optional<SleepInhibitor> inhibitor;
  // The INHIBITOR_GENERATION value the held inhibitor was stored with.
  std::uint64_t generation = 0;
};

// Never destroyed: a release timer thread may still run while the process exits.
extern HeldInhibitor& INHIBITOR;

// Moved by every allow_sleep and once more by every successful prevent_sleep; a
// release timer acts only while it still holds the value the timer started with.
extern std::atomic<std::uint64_t> INHIBITOR_GENERATION;

// Releases what is held, disarms pending timers, then asks both services again. The
// inhibition ends by itself after `minutes` minutes unless a newer request or an
// allow_sleep came first. "Sleep prevented for {minutes} minutes" or the error
// "Neither logind nor the screensaver service accepted the inhibit request".
Answer prevent_sleep(std::uint32_t minutes);

// Ends the held inhibition, if any, and disarms every pending release timer.
void allow_sleep();

// What a release timer started for `generation` does when it fires: ends the held
// inhibition if the counter still holds `generation` and the held inhibitor is the
// one stored with it; otherwise nothing.
void release_if_current(std::uint64_t generation);

// Always true: inhibiting needs no permission that could be checked beforehand.
bool check_sleep_permission();

// How long a release timer waits for `minutes` minutes of `minute` each, computed
// in 64 bits so that no number of minutes overflows.
std::chrono::milliseconds release_delay(std::uint32_t minutes, std::chrono::milliseconds minute);

// Tests shorten the "minute" of release timers started from now on (60 s by default).
void set_release_minute_for_testing(std::chrono::milliseconds minute);

// The bus address GIO would use for `type` (DBUS_SESSION_BUS_ADDRESS and
// DBUS_SYSTEM_BUS_ADDRESS first), opened as a new private connection that nothing
// else in the process shares. Null when no connection could be made.
GPtr<GDBusConnection> open_private_bus(GBusType type);

// Closes a connection opened with open_private_bus and drops it.
void close_private_bus(GPtr<GDBusConnection> connection);

}  // namespace sunhollow
