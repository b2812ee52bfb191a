#include "linux/process.hpp"

#include <gio/gio.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "linux/glib_ptr.hpp"
#include "linux/unique_fd.hpp"

extern char** environ;

namespace sunhollow {

namespace {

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
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.valid()) return true;  // Cannot bound the wait here: the reap below blocks.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ended = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{pidfd.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) {
      ended = true;
      break;
    }
    if (ready == 0 || errno != EINTR) break;
  }
  return ended;
}

// The children run_succeeds is waiting for, each the leader of its own process
// group, so that the program's end can end them. Never destroyed: a worker thread
// may still be waiting on a child while the program exits.
struct Children {
  std::mutex lock;
  std::set<pid_t> running;
  bool ended = false;  // after end_running_children, nothing new is started
};

Children& children() {
  static Children* all = new Children();
  return *all;
}

}  // namespace

void end_running_children() {
  Children& all = children();
  std::lock_guard<std::mutex> hold(all.lock);
  all.ended = true;
  // Each is still unreaped (its waiter removes it before the reap), so its group
  // id cannot belong to anyone else yet.
  for (pid_t pid : all.running) ::kill(-pid, SIGKILL);
}

bool run_succeeds(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  if (argv.empty()) return false;
  std::vector<std::string> copies = argv;
  std::vector<char*> pointers;
  for (auto& a : copies) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  // The child leads a process group of its own, so that a timeout ends whatever
  // it started too, not only the child itself.
  posix_spawnattr_t attributes;
  if (::posix_spawnattr_init(&attributes) != 0) return false;
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  Children& all = children();
  {
    // Started and registered under the lock, so that the program's end either
    // sees the child or keeps it from being started.
    std::lock_guard<std::mutex> hold(all.lock);
    const int spawned = all.ended ? ECANCELED
                                  : ::posix_spawnp(&pid, pointers[0], nullptr, &attributes,
                                                   pointers.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return false;
    all.running.insert(pid);
  }
  const bool ended = wait_for_exit(pid, timeout);
  {
    std::lock_guard<std::mutex> hold(all.lock);
    // Before the reap: until then the group's id cannot belong to anyone else.
    if (!ended) ::kill(-pid, SIGKILL);
    all.running.erase(pid);
  }
  const bool succeeded = reap(pid);
  return ended && succeeded;
}

namespace {

struct Watched {
  GPtr<GSubprocess> process;
  RunDone done;
  guint timer = 0;
  bool timed_out = false;
  std::chrono::milliseconds timeout;
};

}  // namespace

void run_async(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
               RunDone done) {
  if (argv.empty()) return done(false, "nothing to run");
  std::vector<const char*> pointers;
  for (const auto& a : argv) pointers.push_back(a.c_str());
  pointers.push_back(nullptr);
  GPtr<GSubprocessLauncher> launcher = adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
  // A process group of its own, so that a timeout ends whatever it started too.
  g_subprocess_launcher_set_child_setup(
      launcher.get(), [](gpointer) { ::setpgid(0, 0); }, nullptr, nullptr);
  GErrorPtr error;
  auto watched = std::make_unique<Watched>();
  watched->process =
      adopt(g_subprocess_launcher_spawnv(launcher.get(), pointers.data(), error.out()));
  if (!watched->process) return done(false, error.message());
  watched->done = std::move(done);
  watched->timeout = timeout;
  GSubprocess* process = watched->process.get();
  Watched* state = watched.release();
  state->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(timeout.count(), 0)),
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watched*>(data);
        w->timer = 0;
        w->timed_out = true;
        // Null once the child has been reaped: its group id may then be anyone's.
        if (const char* id = g_subprocess_get_identifier(w->process.get()))
          ::kill(-static_cast<pid_t>(std::atoi(id)), SIGKILL);
        return G_SOURCE_REMOVE;
      },
      state, nullptr);
  g_subprocess_wait_async(
      process, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Watched> w(static_cast<Watched*>(data));
        if (w->timer != 0) g_source_remove(w->timer);
        GSubprocess* p = w->process.get();
        GErrorPtr failure;
        if (!g_subprocess_wait_finish(p, result, failure.out()))
          return w->done(false, failure.message());
        if (w->timed_out)
          return w->done(false, "did not end within " + std::to_string(w->timeout.count()) + " ms");
        if (g_subprocess_get_if_exited(p)) {
          const int status = g_subprocess_get_exit_status(p);
          if (status == 0) return w->done(true, "");
          return w->done(false, "exited with status " + std::to_string(status));
        }
        return w->done(false, "ended by signal " + std::to_string(g_subprocess_get_term_sig(p)));
      },
      state);
}

}  // namespace sunhollow
