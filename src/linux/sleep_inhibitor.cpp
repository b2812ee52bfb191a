#include "linux/sleep_inhibitor.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "linux/dbus_call.hpp"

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

std::int64_t release_minute_ms = 60'000;

// One prevent_sleep on its way: both attempts run at once, and the answer goes out
// when the second of them is in.
struct Request {
  std::uint32_t minutes;
  SleepDone done;
  std::uint64_t asked_at;  // INHIBITOR_GENERATION when the request went out
  int waiting = 2;
  std::optional<std::uint32_t> cookie;
  GPtr<GDBusConnection> session;  // the connection that holds the cookie
  UniqueFd lock;
};

void finish(const std::shared_ptr<Request>& request);

void attempt_done(const std::shared_ptr<Request>& request) {
  if (--request->waiting == 0) finish(request);
}

// Inhibit(in s application_name, in s reason_for_inhibit, out u cookie);
void inhibit_screensaver(const std::shared_ptr<Request>& request) {
  open_private_bus_async(G_BUS_TYPE_SESSION, [request](GPtr<GDBusConnection> bus, std::string) {
    if (!bus) return attempt_done(request);
    auto held = std::make_shared<GPtr<GDBusConnection>>(std::move(bus));
    call_async(held->get(),
               {kScreenSaverName, kScreenSaverPath, kScreenSaverInterface, "Inhibit",
                g_variant_new("(ss)", kApplication, kReason), G_VARIANT_TYPE("(u)")},
               [request, held](CallReply reply) {
                 if (reply.body) {
                   guint32 cookie = 0;
                   g_variant_get(reply.body.get(), "(u)", &cookie);
                   request->cookie = cookie;
                   request->session = std::move(*held);
                 } else {
                   close_private_bus(std::move(*held));
                 }
                 attempt_done(request);
               });
  });
}

// Inhibit(in s what, in s who, in s why, in s mode, out h pipe_fd); only the lock
// descriptor outlives the call, the connection is closed.
void inhibit_logind(const std::shared_ptr<Request>& request) {
  open_private_bus_async(G_BUS_TYPE_SYSTEM, [request](GPtr<GDBusConnection> bus, std::string) {
    if (!bus) return attempt_done(request);
    auto held = std::make_shared<GPtr<GDBusConnection>>(std::move(bus));
    // Naming the reply type makes GDBus refuse a reply of any other shape.
    call_async(held->get(),
               {kLogindName, kLogindPath, kLogindInterface, "Inhibit",
                g_variant_new("(ssss)", "sleep:idle", kApplication, kReason, "block"),
                G_VARIANT_TYPE("(h)")},
               [request, held](CallReply reply) {
                 if (reply.body && reply.fds) {
                   gint32 index = -1;
                   g_variant_get(reply.body.get(), "(h)", &index);
                   if (index >= 0 && index < g_unix_fd_list_get_length(reply.fds.get())) {
                     // A duplicate of our own (close-on-exec), so the list may close
                     // its copy.
                     request->lock = UniqueFd(g_unix_fd_list_get(reply.fds.get(), index, nullptr));
                   }
                 }
                 close_private_bus(std::move(*held));
                 attempt_done(request);
               });
  });
}

void remove_release_timer() {
  if (INHIBITOR.release_timer != 0) g_source_remove(INHIBITOR.release_timer);
  INHIBITOR.release_timer = 0;
}

// Arms the one release timer for the inhibition of `generation`, due at `deadline`
// (monotonic microseconds). The wait goes in pieces of at most an hour, so no
// number of minutes overflows the main loop's millisecond timeouts.
void arm_release_timer(std::uint64_t generation, std::int64_t deadline) {
  constexpr std::int64_t kPieceUs = 3'600'000'000;
  const std::int64_t left = std::max<std::int64_t>(deadline - g_get_monotonic_time(), 0);
  const guint wait_ms = static_cast<guint>((std::min(left, kPieceUs) + 999) / 1000);
  struct Due {
    std::uint64_t generation;
    std::int64_t deadline;
  };
  INHIBITOR.release_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, wait_ms,
      [](gpointer data) -> gboolean {
        const Due due = *static_cast<Due*>(data);
        INHIBITOR.release_timer = 0;  // this source ends here either way
        if (g_get_monotonic_time() < due.deadline)
          arm_release_timer(due.generation, due.deadline);
        else
          release_if_current(due.generation);
        return G_SOURCE_REMOVE;
      },
      new Due{generation, deadline}, [](gpointer data) { delete static_cast<Due*>(data); });
}

void finish(const std::shared_ptr<Request>& request) {
  const bool got_any = request->cookie.has_value() || request->lock.valid();
  std::optional<SleepInhibitor> obtained;
  if (got_any)
    obtained.emplace(request->cookie, std::move(request->session), std::move(request->lock));
  if (INHIBITOR_GENERATION != request->asked_at) {
    // A newer request or an allow_sleep came while this one waited: it must not
    // bring back an inhibition the page has already let go of.
    if (obtained) obtained->release();
    return request->done(Answer::error("Sleep prevention was ended before it was granted"));
  }
  if (!obtained)
    return request->done(
        Answer::error("Neither logind nor the screensaver service accepted the inhibit request"));

  const std::uint64_t generation = ++INHIBITOR_GENERATION;
  INHIBITOR.inhibitor = std::move(obtained);
  INHIBITOR.generation = generation;
  const auto delay = release_delay(request->minutes, std::chrono::milliseconds(release_minute_ms));
  arm_release_timer(generation, g_get_monotonic_time() + delay.count() * 1000);
  request->done(
      Answer::value("Sleep prevented for " + std::to_string(request->minutes) + " minutes"));
}

}  // namespace

HeldInhibitor& INHIBITOR = *new HeldInhibitor();
std::uint64_t INHIBITOR_GENERATION = 0;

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
    auto held = std::make_shared<GPtr<GDBusConnection>>(std::move(session_));
    // UnInhibit(in u cookie); sent on the connection that owns the cookie, since the
    // service ties the cookie to its sender. The connection is closed once the
    // reply is in: closing it first would drop the call, and the service would
    // only notice the cookie's end when the connection goes.
    call_async(held->get(),
               {kScreenSaverName, kScreenSaverPath, kScreenSaverInterface, "UnInhibit",
                g_variant_new("(u)", *cookie_)},
               [held](CallReply) { close_private_bus(std::move(*held)); });
  }
  cookie_.reset();
  session_.reset();
  logind_lock_.reset();
}

std::chrono::milliseconds release_delay(std::uint32_t minutes, std::chrono::milliseconds minute) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(minutes) * minute.count());
}

void set_release_minute_for_testing(std::chrono::milliseconds minute) {
  release_minute_ms = minute.count();
}

void prevent_sleep(std::uint32_t minutes, SleepDone done) {
  allow_sleep();
  auto request = std::make_shared<Request>();
  request->minutes = minutes;
  request->done = std::move(done);
  request->asked_at = INHIBITOR_GENERATION;
  inhibit_screensaver(request);
  inhibit_logind(request);
}

void allow_sleep() {
  ++INHIBITOR_GENERATION;
  remove_release_timer();
  std::optional<SleepInhibitor> taken = std::exchange(INHIBITOR.inhibitor, std::nullopt);
  if (taken) taken->release();
}

void release_if_current(std::uint64_t generation) {
  if (INHIBITOR_GENERATION != generation || INHIBITOR.generation != generation) return;
  allow_sleep();
}

bool check_sleep_permission() {
  return true;
}

}  // namespace sunhollow
