#include "linux/screen_wake.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "linux/process.hpp"

namespace sunhollow {

namespace {

std::atomic<std::int64_t> xset_timeout_ms{5'000};

bool simulate_user_activity() {
  auto connection = open_private_bus(G_BUS_TYPE_SESSION);
  if (!connection) return false;
  GErrorPtr error;
  // SimulateUserActivity(); only whether a reply (not an error) came matters.
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection.get(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
      "org.freedesktop.ScreenSaver", "SimulateUserActivity", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  close_private_bus(std::move(connection));
  return reply != nullptr;
}

bool run_xset() {
  return run_succeeds({"xset", "dpms", "force", "on"},
                      std::chrono::milliseconds(xset_timeout_ms.load()));
}

}  // namespace

Answer wake_screen() {
  const bool by_dbus = simulate_user_activity();
  const bool by_x11 = std::getenv("DISPLAY") != nullptr && run_xset();
  if (by_dbus || by_x11) return Answer::value("Screen awakened");
  return Answer::error("No screen wake mechanism available");
}

void set_xset_timeout_for_testing(std::chrono::milliseconds timeout) {
  xset_timeout_ms.store(timeout.count());
}

}  // namespace sunhollow
