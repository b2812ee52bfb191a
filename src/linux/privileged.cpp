#include "linux/privileged.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "linux/helper_presence.hpp"
#include "linux/unique_fd.hpp"
#include "linux/user_files.hpp"
#include "linux/wake_files.hpp"

extern char** environ;

namespace sunhollow {

namespace {

// The one privileged run allowed at a time: its process group and staging
// directory, so that quitting can end it and clean up after it.
struct RunState {
  std::mutex mutex;
  std::condition_variable finished;
  bool active = false;
  bool quitting = false;
  pid_t group = 0;  // pkexec leads it; 0 until started
  std::filesystem::path staging;
};

// Never destroyed: a worker thread may still be finishing a run while the
// program exits.
RunState& run_state() {
  static RunState* state = new RunState;
  return *state;
}

// Holds the single run slot for one run_privileged call.
class RunSlot {
 public:
  RunSlot() = default;
  RunSlot(const RunSlot&) = delete;
  RunSlot& operator=(const RunSlot&) = delete;
  ~RunSlot() {
    if (!held_) return;
    RunState& state = run_state();
    std::lock_guard lock(state.mutex);
    state.active = false;
    state.group = 0;
    state.staging.clear();
    state.finished.notify_all();
  }
  // Answers the reason when the slot is taken or the program is quitting.
  std::optional<std::string> take() {
    RunState& state = run_state();
    std::lock_guard lock(state.mutex);
    if (state.quitting) return std::string("the program is quitting");
    if (state.active)
      return std::string("another installation or removal of the Wake Helper is still running");
    state.active = true;
    held_ = true;
    return std::nullopt;
  }

 private:
  bool held_ = false;
};

void remember_staging(const std::filesystem::path& path) {
  RunState& state = run_state();
  std::lock_guard lock(state.mutex);
  state.staging = path;
}

// Records the started pkexec; when quitting began meanwhile, the group is told
// to end at once.
void remember_group(pid_t group) {
  RunState& state = run_state();
  std::lock_guard lock(state.mutex);
  state.group = group;
  if (state.quitting) ::kill(-group, SIGTERM);
}

// Removes the staging directory with everything in it on every way out.
class StagingDir {
 public:
  explicit StagingDir(std::filesystem::path path) : path_(std::move(path)) {}
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;
  ~StagingDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::filesystem::path temp_root() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir == nullptr || tmpdir[0] == '\0') return "/tmp";
  // The staged paths are handed to another program, which need not share our
  // working directory.
  std::error_code ec;
  auto absolute = std::filesystem::absolute(tmpdir, ec);
  return ec ? std::filesystem::path(tmpdir) : absolute;
}

// Writes one staged file as a new file; a name that already exists is an error,
// so nothing can be slipped in ahead of us. Answers 0 or an errno.
int write_new_file(const std::filesystem::path& path, std::string_view text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return errno;
  const int error = write_all(fd.get(), text);
  const int closed = fd.close();
  return error != 0 ? error : closed;
}

struct Finished {
  int status = 0;  // as from waitpid
  std::string out;
  std::string err;
};

// Reads both pipes to their end, so a child that fills one of them while we wait on
// the other cannot stall.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[16384];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open_count;
        continue;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
    }
  }
}

// Starts `argv` (searched through PATH, host environment) with stdin from
// /dev/null and both output streams captured, and waits for it. Answers the
// outcome, or the errno of a failed start.
std::variant<Finished, int> run_captured(std::vector<std::string> args) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return errno;
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return errno;
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  if (int e = ::posix_spawn_file_actions_init(&actions); e != 0) return e;
  // A group of its own, so that quitting can end pkexec and what it started.
  posix_spawnattr_t attributes;
  if (int e = ::posix_spawnattr_init(&attributes); e != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return e;
  }
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  ::posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  // Descriptors other threads opened without close-on-exec stay ours.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawn_error = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (spawn_error != 0) return spawn_error;
  remember_group(pid);

  // Our copies of the write ends must go, or the reads below never see the end.
  out_write.reset();
  err_write.reset();
  Finished finished;
  drain(out_read.get(), err_read.get(), finished.out, finished.err);
  while (::waitpid(pid, &finished.status, 0) < 0) {
    if (errno != EINTR) {
      finished.status = -1;
      break;
    }
  }
  return finished;
}

}  // namespace

Answer run_privileged(std::string_view script, std::string_view label,
                      std::span<const StagedFile> files) {
  // Two root installations at once would race each other over the same files.
  RunSlot slot;
  if (auto busy = slot.take())
    return Answer::error(std::string(label) + " not started: " + *busy + ".");
  const std::string pattern = (temp_root() / "sunhollow-helper-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp creates the directory with mode 0700 and fails if the name exists.
  if (::mkdtemp(name.data()) == nullptr)
    return Answer::error("Cannot create " + pattern + ": " + os_error_text(errno));
  StagingDir staging(std::filesystem::path(name.data()));
  remember_staging(staging.path());

  for (const auto& file : files) {
    if (int error = write_new_file(staging.path() / file.name, file.text); error != 0)
      return Answer::error("Cannot write helper file " + std::string(file.name) + ": " +
                           os_error_text(error));
  }

  auto outcome = run_captured(
      {"pkexec", "/bin/bash", (staging.path() / script).string(), staging.path().string()});
  if (auto* error = std::get_if<int>(&outcome))
    return Answer::error("Failed to run pkexec: " + os_error_text(*error));
  const auto& done = std::get<Finished>(outcome);
  if (WIFEXITED(done.status)) {
    const int code = WEXITSTATUS(done.status);
    if (code == 0) return Answer::value(utf8_lossy(done.out));
    // pkexec's code for a dismissed dialog.
    if (code == 126) return Answer::error(std::string(label) + " canceled by the user.");
    // Refused authorization, or no authentication agent to ask: the user
    // may never have seen a dialog, so this is no cancellation. What pkexec
    // said, if anything, follows on its own line.
    if (code == 127) {
      std::string text =
          std::string(label) + " failed: authorization failed or no authentication agent answered.";
      const std::string said = utf8_lossy(done.err) + utf8_lossy(done.out);
      if (!said.empty()) text += "\n" + said;
      return Answer::error(text);
    }
  }
  return Answer::error(std::string(label) + " failed: " + utf8_lossy(done.err) +
                       utf8_lossy(done.out));
}

void end_privileged_run(std::chrono::milliseconds grace) {
  RunState& state = run_state();
  std::unique_lock lock(state.mutex);
  state.quitting = true;
  if (!state.active) return;
  if (state.group > 0) ::kill(-state.group, SIGTERM);
  // The run's own thread reaps pkexec and removes the staging directory.
  if (state.finished.wait_for(lock, grace, [&] { return !state.active; })) return;
  if (state.group > 0) ::kill(-state.group, SIGKILL);
  if (state.finished.wait_for(lock, grace, [&] { return !state.active; })) return;
  // A pkexec that has become root cannot be signalled by us: at least the
  // staged files do not stay behind.
  if (!state.staging.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(state.staging, ignored);
  }
}

}  // namespace sunhollow
