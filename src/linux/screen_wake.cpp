#include "linux/screen_wake.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

extern char** environ;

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

// Reaps `pid`; true when it exited normally with status 0.
bool reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits until the child `pid` has ended or `timeout` has passed. False on timeout.
bool wait_for_exit(pid_t pid, std::chrono::milliseconds timeout) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return true;  // Cannot bound the wait here: the reap below blocks.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ended = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{pidfd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) {
      ended = true;
      break;
    }
    if (ready == 0 || errno != EINTR) break;
  }
  ::close(pidfd);
  return ended;
}

bool run_xset() {
  char program[] = "xset";
  char a1[] = "dpms";
  char a2[] = "force";
  char a3[] = "on";
  char* argv[] = {program, a1, a2, a3, nullptr};
  pid_t pid = 0;
  // Through PATH, with our environment and standard streams.
  if (::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
  if (!wait_for_exit(pid, std::chrono::milliseconds(xset_timeout_ms.load()))) {
    ::kill(pid, SIGKILL);
    reap(pid);
    return false;
  }
  return reap(pid);
}

}  // namespace

PowerOutcome wake_screen() {
  const bool by_dbus = simulate_user_activity();
  const bool by_x11 = std::getenv("DISPLAY") != nullptr && run_xset();
  if (by_dbus || by_x11) return {true, "Screen awakened"};
  return {false, "No screen wake mechanism available"};
}

void set_xset_timeout_for_testing(std::chrono::milliseconds timeout) {
  xset_timeout_ms.store(timeout.count());
}

}  // namespace sunhollow
