#include "linux/process.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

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

}  // namespace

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
  const int spawned =
      ::posix_spawnp(&pid, pointers[0], nullptr, &attributes, pointers.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return false;
  if (!wait_for_exit(pid, timeout)) {
    // Before the reap: until then the group's id cannot belong to anyone else.
    ::kill(-pid, SIGKILL);
    reap(pid);
    return false;
  }
  return reap(pid);
}

}  // namespace sunhollow
