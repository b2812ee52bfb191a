#include "linux/sleep_inhibitor.hpp"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

namespace sunhollow {

namespace {

constexpr char kScreenSaverName[] = "org.freedesktop.ScreenSaver";
constexpr char kScreenSaverPath[] = "/org/freedesktop/ScreenSaver";
constexpr char kScreenSaverInterface[] = "org.freedesktop.ScreenSaver";
constexpr char kLogindName[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindInterface[] = "org.freedesktop.login1.Manager";

constexpr char kApplication[] = "Sunhollow";
constexpr char kReason[] = "An alarm is active";

std::atomic<std::int64_t> release_minute_ms{60'000};

// ScreenSaver part: the cookie and the still open connection that obtained it.
struct ScreenSaverHold {
  std::uint32_t cookie;
  GPtr<GDBusConnection> connection;
};

std::optional<ScreenSaverHold> inhibit_screensaver() {
  auto connection = open_private_bus(G_BUS_TYPE_SESSION);
  if (!connection) return std::nullopt;
  GErrorPtr error;
  // Inhibit(in s application_name, in s reason_for_inhibit, out u cookie);
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection.get(), kScreenSaverName, kScreenSaverPath, kScreenSaverInterface, "Inhibit",
      g_variant_new("(ss)", kApplication, kReason), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, error.out()));
  if (!reply) {
    close_private_bus(std::move(connection));
    return std::nullopt;
  }
  guint32 cookie = 0;
  g_variant_get(reply.get(), "(u)", &cookie);
  return ScreenSaverHold{cookie, std::move(connection)};
}

// logind part: only the lock descriptor outlives the call; the connection is closed.
UniqueFd inhibit_logind() {
  auto connection = open_private_bus(G_BUS_TYPE_SYSTEM);
  if (!connection) return UniqueFd();
  UniqueFd lock;
  GErrorPtr error;
  GUnixFDList* received = nullptr;
  // Inhibit(in s what, in s who, in s why, in s mode, out h pipe_fd);
  // Naming the reply type makes GDBus refuse a reply of any other shape.
  GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
      connection.get(), kLogindName, kLogindPath, kLogindInterface, "Inhibit",
      g_variant_new("(ssss)", "sleep:idle", kApplication, kReason, "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &received, nullptr, error.out()));
  // Owning the list closes every descriptor it carries, including unexpected extras.
  GPtr<GUnixFDList> fds = adopt(received);
  if (reply && fds) {
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    if (index >= 0 && index < g_unix_fd_list_get_length(fds.get())) {
      // A duplicate of our own (close-on-exec), so the list may close its copy.
      lock = UniqueFd(g_unix_fd_list_get(fds.get(), index, nullptr));
    }
  }
  close_private_bus(std::move(connection));
  return lock;
}

// Takes the held inhibitor out if it is still the one stored with `generation`, so a
// timer that lost a race with a newer request cannot end that request's inhibition.
std::optional<SleepInhibitor> take_if_generation(std::uint64_t generation) {
  std::lock_guard lock(INHIBITOR.mutex);
  if (!INHIBITOR.inhibitor || INHIBITOR.generation != generation) return std::nullopt;
  std::optional<SleepInhibitor> taken = std::move(INHIBITOR.inhibitor);
  INHIBITOR.inhibitor.reset();
  return taken;
}

void start_release_timer(std::uint64_t generation, std::uint32_t minutes) {
  const auto delay = release_delay(minutes, std::chrono::milliseconds(release_minute_ms.load()));
  std::thread([generation, delay] {
    // Slept in pieces so no clock arithmetic ever sees the whole (possibly huge) span.
    constexpr std::chrono::milliseconds kPiece = std::chrono::hours(1);
    for (auto left = delay; left.count() > 0; left -= std::min(left, kPiece)) {
      std::this_thread::sleep_for(std::min(left, kPiece));
    }
    release_if_current(generation);
  }).detach();
}

}  // namespace

HeldInhibitor& INHIBITOR = *new HeldInhibitor();
std::atomic<std::uint64_t> INHIBITOR_GENERATION{0};

SleepInhibitor::SleepInhibitor(std::optional<std::uint32_t> cookie, GPtr<GDBusConnection> session,
                               UniqueFd logind_lock)
    : cookie_(cookie), session_(std::move(session)), logind_lock_(std::move(logind_lock)) {}

SleepInhibitor::SleepInhibitor(SleepInhibitor&& other) noexcept
    : cookie_(std::exchange(other.cookie_, std::nullopt)),
      session_(std::move(other.session_)),
      logind_lock_(std::move(other.logind_lock_)) {}

SleepInhibitor& SleepInhibitor::operator=(SleepInhibitor&& other) noexcept {
  cookie_ = std::exchange(other.cookie_, std::nullopt);
  session_ = std::move(other.session_);
  logind_lock_ = std::move(other.logind_lock_);
  return *this;
}

void SleepInhibitor::release() {
  if (cookie_ && session_) {
    GErrorPtr ignored;
    // UnInhibit(in u cookie); sent on the connection that owns the cookie, since the
    // service ties the cookie to its sender.
    GVariantPtr reply(g_dbus_connection_call_sync(
        session_.get(), kScreenSaverName, kScreenSaverPath, kScreenSaverInterface, "UnInhibit",
        g_variant_new("(u)", *cookie_), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        ignored.out()));
  }
  cookie_.reset();
  if (session_) close_private_bus(std::move(session_));
  logind_lock_.reset();
}

GPtr<GDBusConnection> open_private_bus(GBusType type) {
  GErrorPtr error;
  GCharPtr address(g_dbus_address_get_for_bus_sync(type, nullptr, error.out()));
  if (!address) return nullptr;
  return adopt(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
}

void close_private_bus(GPtr<GDBusConnection> connection) {
  if (connection) g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
}

std::chrono::milliseconds release_delay(std::uint32_t minutes, std::chrono::milliseconds minute) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(minutes) * minute.count());
}

void set_release_minute_for_testing(std::chrono::milliseconds minute) {
  release_minute_ms.store(minute.count());
}

Answer prevent_sleep(std::uint32_t minutes) {
  allow_sleep();

  auto screensaver = inhibit_screensaver();
  UniqueFd logind_lock = inhibit_logind();
  if (!screensaver && !logind_lock.valid()) {
    return Answer::error("Neither logind nor the screensaver service accepted the inhibit request");
  }

  const std::uint64_t generation = ++INHIBITOR_GENERATION;
  SleepInhibitor inhibitor =
      screensaver ? SleepInhibitor(screensaver->cookie, std::move(screensaver->connection),
                                   std::move(logind_lock))
                  : SleepInhibitor(std::nullopt, nullptr, std::move(logind_lock));
  {
    std::lock_guard lock(INHIBITOR.mutex);
    // Only another request racing with this one can have stored something since the
    // allow_sleep above.
    if (INHIBITOR.inhibitor) INHIBITOR.inhibitor->release();
    INHIBITOR.inhibitor = std::move(inhibitor);
    INHIBITOR.generation = generation;
  }

  try {
    start_release_timer(generation, minutes);
  } catch (const std::system_error&) {
    // Without a thread the inhibition stays until the next allow_sleep, which the page
    // sends when the power setting is switched off.
  }
  return Answer::value("Sleep prevented for " + std::to_string(minutes) + " minutes");
}

void allow_sleep() {
  ++INHIBITOR_GENERATION;
  std::optional<SleepInhibitor> taken;
  {
    std::lock_guard lock(INHIBITOR.mutex);
    taken = std::move(INHIBITOR.inhibitor);
    INHIBITOR.inhibitor.reset();
  }
  if (taken) taken->release();
}

void release_if_current(std::uint64_t generation) {
  if (INHIBITOR_GENERATION.load() != generation) return;
  if (auto taken = take_if_generation(generation)) taken->release();
}

bool check_sleep_permission() {
  return true;
}

}  // namespace sunhollow
