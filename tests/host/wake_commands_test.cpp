// The wake commands against a temporary file tree: the two schedule files, the
// helper status, schedule_wake's local-time rules, the privileged runs through a
// fake pkexec, and one chain from the dispatch to the shipped apply script.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/assets.hpp"
#include "lib/command.hpp"
#include "lib/wake_commands.hpp"
#include "lib/wake_schedule.hpp"
#include "linux/helper_presence.hpp"
#include "linux/privileged.hpp"
#include "linux/wake_files.hpp"
#include "test_files.hpp"

extern char** environ;

namespace sunhollow {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

void write_script(const fs::path& path, const std::string& text) {
  write_text(path, text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Runs `argv` with the test's environment and waits; answers the exit status.
int run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `job` in a child process under the unprivileged user "nobody" and answers
// the text it produced. Root ignores permission bits, so this is how a test run as
// root gets a real permission error.
std::string run_as_nobody(const std::function<std::string()>& job) {
  if (::geteuid() != 0) return job();
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string text = (::setgid(65534) == 0 && ::setuid(65534) == 0) ? job() : "setuid failed";
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

// Runs `job` in a child process and answers its text, or "timed out" when it has
// not finished within `timeout` (the child is then killed): a call that would wait
// forever fails the test instead of hanging it.
std::string run_with_deadline(const std::function<std::string()>& job,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string text = job();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) == 0) {
      timed_out = true;
      break;
    }
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return timed_out ? "timed out" : text;
}

std::string answer_text(const Answer& a) {
  return a.ok() ? a.json().dump() : a.error_text();
}

std::string doc(const std::optional<std::string>& next_wake,
                const std::optional<std::string>& alarm_time,
                const std::optional<std::string>& label) {
  return std::get<std::string>(wake_schedule_json(next_wake, alarm_time, label));
}

// Unix seconds of a UTC date-time.
std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

class WakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths = WakePaths::under(tmp.path() / "root");
    home = tmp.path() / "home";
    bin = tmp.path() / "bin";
    fs::create_directories(home);
    fs::create_directories(bin);
    env.set("HOME", home.string());
    env.unset("XDG_CONFIG_HOME");
    env.set("TZ", "Europe/Berlin");
    const char* path = std::getenv("PATH");
    env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    // Never the machine's systemctl: a fake that reports per a knob file.
    write_script(bin / "systemctl",
                 "#!/bin/bash\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/systemctl.args\"\n"
                 "exit \"$(cat \"$(dirname \"$0\")/systemctl.status\" 2>/dev/null || echo 3)\"\n");
  }

  fs::path user_file() const { return home / ".config" / "sunhollow" / "next-alarm.json"; }

  // What a finished installation leaves for the host to see.
  void install_helper(bool with_schedule = true) {
    write_text(paths.apply_script(), "#!/bin/bash\n");
    write_text(paths.path_unit(), "[Unit]\n");
    fs::create_directories(paths.shared_dir);
    if (with_schedule)
      write_text(paths.schedule_file(), doc(std::nullopt, std::nullopt, std::nullopt) + "\n");
  }

  Answer call(const std::string& name, const Json& args = Json::object()) {
    CommandTable table;
    add_wake_commands(table, paths);
    CommandContext context;
    auto dispatched = dispatch(table, name, args, context);
    if (auto* now = std::get_if<Answer>(&dispatched)) return *now;
    return std::get<BackgroundJob>(dispatched).run();
  }

  TempDir tmp;
  ScopedEnv env;
  WakePaths paths;
  fs::path home, bin;
};

// The two installation commands wait for an authentication dialog and the status
// waits for systemctl, so they must come back as background jobs; the others
// answer inside the dispatch.
TEST_F(WakeTest, WaitingCommandsRunAsBackgroundJobs) {
  CommandTable table;
  add_wake_commands(table, paths);
  CommandContext context;
  // The status has its own queue: nothing else waits behind status queries.
  const std::pair<const char*, WorkQueue> background[] = {
      {"install_wake_helper", WorkQueue::kGeneral},
      {"uninstall_wake_helper", WorkQueue::kGeneral},
      {"get_wake_helper_status", WorkQueue::kStatus}};
  for (const auto& [name, queue] : background) {
    SCOPED_TRACE(name);
    auto dispatched = dispatch(table, name, Json::object(), context);
    ASSERT_TRUE(std::holds_alternative<BackgroundJob>(dispatched));
    EXPECT_EQ(std::get<BackgroundJob>(dispatched).queue, queue);
  }
  for (const char* name : {"is_wake_helper_installed", "update_wake_schedule"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::holds_alternative<Answer>(dispatch(table, name, Json::object(), context)));
  }
}

// --- update_wake_schedule and the two files -----------------------------------

TEST_F(WakeTest, UpdateWritesBothFilesWithTheSameBytesEveryTime) {
  install_helper();
  struct Case {
    Json args;
    std::string answer, text;
  };
  const Case cases[] = {
      {{{"nextWake", "2025-03-04T06:30:00"},
        {"alarmTime", "06:30"},
        {"label", "W\xC3\xB6rk \"1\""}},
       "\"Wake schedule updated: 2025-03-04T06:30:00\"",
       doc("2025-03-04T06:30:00", "06:30", "W\xC3\xB6rk \"1\"")},
      {Json::object(), "\"Wake schedule disabled\"", doc(std::nullopt, std::nullopt, std::nullopt)},
      {{{"nextWake", nullptr}, {"alarmTime", "07:00"}, {"label", "x"}},
       "\"Wake schedule disabled\"",
       doc(std::nullopt, "07:00", "x")},
  };
  struct stat before {};
  ASSERT_EQ(::stat(paths.schedule_file().c_str(), &before), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(answer_text(call("update_wake_schedule", c.args)), c.answer);
      EXPECT_EQ(read_text(user_file()), c.text);
      EXPECT_EQ(read_text(paths.schedule_file()), c.text);
    }
  }
  // Rewritten in place: the user cannot create files in the shared directory.
  struct stat after {};
  ASSERT_EQ(::stat(paths.schedule_file().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(fs::exists(user_file().string() + ".tmp"));
}

TEST_F(WakeTest, ConfigDirectoryChoice) {
  const std::string text = doc(std::nullopt, std::nullopt, std::nullopt);
  const fs::path xdg = tmp.path() / "xdg";

  env.set("XDG_CONFIG_HOME", xdg.string());
  ASSERT_FALSE(write_user_status(text));
  EXPECT_EQ(read_text(xdg / "sunhollow" / "next-alarm.json"), text);
  EXPECT_FALSE(fs::exists(user_file()));

  env.set("XDG_CONFIG_HOME", "relative/config");
  ASSERT_FALSE(write_user_status(text));
  EXPECT_EQ(read_text(user_file()), text);

  env.unset("HOME");
  EXPECT_EQ(write_user_status(text), "No config directory");
  env.set("HOME", "");
  EXPECT_EQ(write_user_status(text), "No config directory");
}

// The user status file and the shared schedule file are written independently:
// whatever stops the one, the other is still written, and each failure is told.
TEST_F(WakeTest, UserStatusFailureStillWritesTheSharedFile) {
  install_helper();
  const fs::path dir = home / ".config" / "sunhollow";
  const Json args = {{"nextWake", "2025-03-04T06:30:00"}, {"alarmTime", "06:30"}, {"label", "x"}};
  const std::string written = doc("2025-03-04T06:30:00", "06:30", "x");

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  };
  const Case cases[] = {
      {"a file where the directory should be", [&] { write_text(dir, "not a directory"); },
       "Cannot create " + dir.string() + ": Not a directory"},
      {"a file where the config directory should be",
       [&] { write_text(home / ".config", "not a directory"); },
       "Cannot create " + dir.string() + ": Not a directory"},
      {"a non-empty directory where the file goes",
       [&] { fs::create_directories(dir / "next-alarm.json" / "keep"); },
       "Cannot write status: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home / ".config");
    write_text(paths.schedule_file(), doc(std::nullopt, std::nullopt, std::nullopt) + "\n");
    c.arrange();
    EXPECT_EQ(answer_text(call("update_wake_schedule", args)), c.expected);
    EXPECT_EQ(read_text(paths.schedule_file()), written);
  }
  // A failed rename takes its temporary file away with it.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"next-alarm.json"});

  // The temporary file's name is new each time: nothing left under an old name blocks it.
  fs::remove_all(home / ".config");
  fs::create_directories(dir / "next-alarm.json.tmp");
  EXPECT_EQ(answer_text(call("update_wake_schedule", args)),
            "\"Wake schedule updated: 2025-03-04T06:30:00\"");
  EXPECT_EQ(read_text(dir / "next-alarm.json"), written);

  // The other way round: a shared file that cannot be written leaves the user's
  // own file written, and says why.
  fs::remove(paths.schedule_file());
  fs::create_directories(paths.schedule_file());
  const Json later = {{"nextWake", "2025-03-05T07:00:00"}, {"alarmTime", "07:00"}, {"label", "y"}};
  EXPECT_EQ(answer_text(call("update_wake_schedule", later)),
            "Cannot write schedule: Is a directory");
  EXPECT_EQ(read_text(dir / "next-alarm.json"), doc("2025-03-05T07:00:00", "07:00", "y"));
}

TEST_F(WakeTest, ReadOnlyConfigDirectoryForAnUnprivilegedUser) {
  install_helper();
  fs::permissions(tmp.path(), fs::perms::all ^ fs::perms::group_write ^ fs::perms::others_write);
  fs::create_directories(home / ".config");
  // Read-only for everyone; as root the write is made as "nobody", who does not own it.
  fs::permissions(home / ".config", fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  const std::string cannot_create =
      "Cannot create " + (home / ".config" / "sunhollow").string() + ": Permission denied";
  auto update = [&] {
    return run_as_nobody([&] {
      return answer_text(update_wake_schedule(paths, "2025-03-04T06:30:00", "06:30", "x"));
    });
  };
  // The shared file is the user's, as the installer leaves it: it is written.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(paths.schedule_file().c_str(), 65534, 65534), 0);
  }
  EXPECT_EQ(update(), cannot_create);
  EXPECT_EQ(read_text(paths.schedule_file()), doc("2025-03-04T06:30:00", "06:30", "x"));

  // Neither file can be written: both failures, the user's first.
  write_text(paths.schedule_file(), doc(std::nullopt, std::nullopt, std::nullopt));
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(paths.schedule_file().c_str(), 0, 0), 0);
  } else {
    ::chmod(paths.schedule_file().c_str(), 0444);
  }
  EXPECT_EQ(update(), cannot_create + "; Cannot write schedule: Permission denied");
  EXPECT_EQ(read_text(paths.schedule_file()), doc(std::nullopt, std::nullopt, std::nullopt));
}

TEST_F(WakeTest, SharedFileStates) {
  const std::string text = doc("2025-03-04T06:30:00", "06:30", "x");
  // Not installed at all: only the user file, and the command succeeds.
  EXPECT_EQ(answer_text(update_wake_schedule(paths, "2025-03-04T06:30:00", "06:30", "x")),
            "\"Wake schedule updated: 2025-03-04T06:30:00\"");
  EXPECT_EQ(read_text(user_file()), text);
  EXPECT_FALSE(fs::exists(paths.shared_dir));

  // Installed but the shared file is gone: the user file is still written first.
  install_helper(/*with_schedule=*/false);
  fs::remove(user_file());
  EXPECT_EQ(answer_text(call("is_wake_helper_installed")), "true");
  EXPECT_EQ(answer_text(update_wake_schedule(paths, "2025-03-04T06:30:00", "06:30", "x")),
            "Wake Helper is not installed");
  EXPECT_EQ(read_text(user_file()), text);
  EXPECT_FALSE(fs::exists(paths.schedule_file()));

  // A dangling link counts as missing and is not created through.
  fs::create_symlink(paths.shared_dir / "elsewhere.json", paths.schedule_file());
  EXPECT_EQ(write_schedule(paths, text), "Wake Helper is not installed");
  EXPECT_FALSE(fs::exists(paths.shared_dir / "elsewhere.json"));
  fs::remove(paths.schedule_file());

  fs::create_directories(paths.schedule_file());
  EXPECT_EQ(write_schedule(paths, text), "Cannot write schedule: Is a directory");
}

TEST_F(WakeTest, SharedFileOfAnotherUser) {
  install_helper();
  fs::permissions(tmp.path(), fs::perms::all ^ fs::perms::group_write ^ fs::perms::others_write);
  const std::string before = read_text(paths.schedule_file());
  if (::geteuid() != 0) ::chmod(paths.schedule_file().c_str(), 0444);
  std::string text = run_as_nobody([&] {
    auto error = write_schedule(paths, doc("2025-03-04T06:30:00", "06:30", "x"));
    return error ? *error : std::string("written");
  });
  EXPECT_EQ(text, "Cannot write schedule: Permission denied");
  EXPECT_EQ(read_text(paths.schedule_file()), before);
}

// Whatever stands in place of the shared file, the host neither waits nor writes
// through it: a link counts as no schedule file (as the apply script sees it), a
// FIFO or a socket is refused without being opened.
TEST_F(WakeTest, NothingInPlaceOfTheSharedFileMakesTheWriteWaitOrFollow) {
  install_helper(/*with_schedule=*/false);
  const fs::path target = tmp.path() / "elsewhere.json";
  const std::string text = doc("2025-03-04T06:30:00", "06:30", "x");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  };
  const Case cases[] = {
      {"a link to a file elsewhere",
       [&] {
         write_text(target, "untouched");
         fs::create_symlink(target, paths.schedule_file());
       },
       "Wake Helper is not installed"},
      {"a link to a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo(target.c_str(), 0666), 0);
         fs::create_symlink(target, paths.schedule_file());
       },
       "Wake Helper is not installed"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(paths.schedule_file().c_str(), 0666), 0); },
       "Cannot write schedule: Not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(paths.schedule_file());
    fs::remove(target);
    c.arrange();
    EXPECT_EQ(run_with_deadline([&] {
                auto error = write_schedule(paths, text);
                return error ? *error : std::string("written");
              }),
              c.expected);
    if (fs::is_regular_file(target)) {
      EXPECT_EQ(read_text(target), "untouched");
    }
    // The user's own file is written all the same.
    EXPECT_EQ(
        run_with_deadline([&] {
          return answer_text(update_wake_schedule(paths, "2025-03-04T06:30:00", "06:30", "x"));
        }),
        c.expected);
    EXPECT_EQ(read_text(user_file()), text);
  }
}

// nextWake has one form, the one the apply script reads; alarmTime is HH:MM. Any
// other text is refused with a clear text that echoes at most 64 characters of
// it, and nothing is written.
TEST_F(WakeTest, NextWakeAndAlarmTimeInTheirOneFormOnly) {
  install_helper();
  for (const char* ok : {"2024-02-29T06:30:00", "2025-12-31T23:59:59", "2025-01-01T00:00:00"})
    EXPECT_EQ(answer_text(update_wake_schedule(paths, ok, "23:59", "x")),
              "\"Wake schedule updated: " + std::string(ok) + "\"");
  EXPECT_EQ(answer_text(update_wake_schedule(paths, std::nullopt, "00:00", std::nullopt)),
            "\"Wake schedule disabled\"");
  const std::string written = read_text(user_file());
  const std::string shared = read_text(paths.schedule_file());

  const std::string next_refused =
      "invalid args `nextWake` for command `update_wake_schedule`: invalid value: string ";
  const std::string next_expected = ", expected a date-time YYYY-MM-DDTHH:MM:SS";
  const std::string time_refused =
      "invalid args `alarmTime` for command `update_wake_schedule`: invalid value: string ";
  const std::string time_expected = ", expected a time of day HH:MM";
  for (const char* bad :
       {"5", "", "soon", "2025-03-04T06:30", "2025-03-04 06:30:00", "2025-03-04T06:30:00Z",
        "2025-03-04T06:30:00.000", " 2025-03-04T06:30:00", "2025-13-04T06:30:00",
        "2025-00-04T06:30:00", "2025-02-29T06:30:00", "2025-04-31T06:30:00", "2025-03-00T06:30:00",
        "2025-03-04T24:00:00", "2025-03-04T06:60:00", "2025-03-04T06:30:60", "+025-03-04T06:30:00",
        "2025-03-04t06:30:00", "0000-01-01T00:00:00"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(
        answer_text(call("update_wake_schedule", {{"nextWake", bad}, {"alarmTime", "06:30"}})),
        next_refused + Json(bad).dump() + next_expected);
  }
  for (const char* bad : {"7:30", "", "07:60", "24:00", "07:30:00", "07-30", "0730", "o7:30"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(answer_text(call("update_wake_schedule",
                               {{"nextWake", "2025-03-04T06:30:00"}, {"alarmTime", bad}})),
              time_refused + Json(bad).dump() + time_expected);
  }
  // 900 kB once went into both files; now it is refused, echoed by its start.
  const std::string huge(900 * 1000, '9');
  EXPECT_EQ(answer_text(call("update_wake_schedule", {{"nextWake", huge}})),
            next_refused + "\"" + std::string(63, '9') + "\u2026" + next_expected);
  EXPECT_EQ(read_text(user_file()), written);
  EXPECT_EQ(read_text(paths.schedule_file()), shared);
}

// A label is bounded in characters, not bytes: 1024 umlauts pass, one more is
// refused with a clear text before anything is written.
TEST_F(WakeTest, LabelLengthIsBounded) {
  std::string label;
  for (int i = 0; i < 1024; ++i) label += "\xC3\xB6";
  const Json ok = {{"nextWake", "2025-03-04T06:30:00"}, {"alarmTime", "06:30"}, {"label", label}};
  EXPECT_EQ(answer_text(call("update_wake_schedule", ok)),
            "\"Wake schedule updated: 2025-03-04T06:30:00\"");
  const std::string written = read_text(user_file());
  const Json too_long = {{"nextWake", "2025-03-05T06:30:00"}, {"label", label + "x"}};
  EXPECT_EQ(answer_text(call("update_wake_schedule", too_long)),
            "invalid args `label` for command `update_wake_schedule`: invalid length 1025, "
            "expected at most 1024 characters");
  EXPECT_EQ(read_text(user_file()), written);
}

// --- get_wake_helper_status ---------------------------------------------------

TEST_F(WakeTest, StatusRecord) {
  install_helper();
  write_text(paths.schedule_file(), doc("2025-03-04T06:30:00", "06:30", "x"));
  write_text(paths.helper_log(), "2025-03-04 06:00:00 one\n2025-03-04 06:00:01 two\n");
  write_text(bin / "systemctl.status", "0");
  EXPECT_EQ(answer_text(call("get_wake_helper_status")),
            R"({"installed":true,"daemon_loaded":true,"has_schedule":true,)"
            R"("next_wake":"2025-03-04T06:30:00",)"
            R"("log_tail":"2025-03-04 06:00:00 one\n2025-03-04 06:00:01 two"})");
  EXPECT_EQ(read_text(bin / "systemctl.args"), "is-active\n--quiet\nsunhollow-wake.path\n");
}

TEST_F(WakeTest, StatusTurnsEveryProblemIntoFalseOrNull) {
  // Nothing installed, systemctl says inactive.
  EXPECT_EQ(answer_text(call("get_wake_helper_status")),
            R"({"installed":false,"daemon_loaded":false,"has_schedule":false,)"
            R"("next_wake":null,"log_tail":null})");
  EXPECT_EQ(answer_text(call("is_wake_helper_installed")), "false");

  // Only one of the two helper files is not enough.
  write_text(paths.apply_script(), "#!/bin/bash\n");
  EXPECT_FALSE(helper_installed(paths));

  // systemctl cannot be started at all.
  env.set("PATH", (tmp.path() / "nothing-here").string());
  EXPECT_FALSE(helper_active());
}

TEST_F(WakeTest, StatusOfTheSharedFile) {
  install_helper();
  struct Case {
    const char* name;
    std::optional<std::string> content;
    bool has_schedule;
    Json next_wake;
  };
  const Case cases[] = {
      {"missing", std::nullopt, false, nullptr},
      {"installer's initial document", doc(std::nullopt, std::nullopt, std::nullopt) + "\n", false,
       nullptr},
      {"pending", doc("2025-03-04T06:30:00", "06:30", "x"), true, "2025-03-04T06:30:00"},
      {"hand-edited: disabled with a time",
       R"({"nextWake": "2025-03-04T06:30:00", "enabled": false})", false, "2025-03-04T06:30:00"},
      {"enabled missing", R"({"nextWake": "2025-03-04T06:30:00"})", false, nullptr},
      {"not JSON", "garbage", false, nullptr},
      {"not UTF-8", "{\"enabled\": true, \"nextWake\": \"\xFF\"}", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(paths.schedule_file());
    if (c.content) write_text(paths.schedule_file(), *c.content);
    auto status = to_json(wake_helper_status(paths));
    EXPECT_EQ(status["installed"], true);
    EXPECT_EQ(status["has_schedule"], c.has_schedule);
    EXPECT_EQ(status["next_wake"], c.next_wake);
  }
}

TEST_F(WakeTest, LogTail) {
  std::string many;
  for (int i = 1; i <= 500; ++i) many += "2025-03-04 06:00:00 entry " + std::to_string(i) + "\n";
  std::string last_ten;
  for (int i = 491; i <= 500; ++i)
    last_ten +=
        (i > 491 ? "\n" : "") + std::string("2025-03-04 06:00:00 entry ") + std::to_string(i);
  struct Case {
    const char* name;
    std::optional<std::string> log;
    Json expected;
  };
  const Case cases[] = {
      {"missing", std::nullopt, nullptr},       {"empty", "", ""},
      {"three lines", "a\nb\nc\n", "a\nb\nc"},  {"500 lines", many, last_ten},
      {"CRLF", "a\r\nb\r\n", "a\nb"},           {"last line without newline", "a\nb", "a\nb"},
      {"invalid UTF-8", "a\n\xC3(\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(paths.helper_log());
    if (c.log) write_text(paths.helper_log(), *c.log);
    EXPECT_EQ(to_json(wake_helper_status(paths))["log_tail"], c.expected);
  }
}

// The status reads the shared file and the log without following a link or
// waiting on a FIFO, and the log only by its last bytes, whatever its size.
TEST_F(WakeTest, StatusReadsNeitherThroughLinksNorFromFifosNorWholeLogs) {
  install_helper(/*with_schedule=*/false);
  const fs::path target = tmp.path() / "elsewhere";
  write_text(target, doc("2025-03-04T06:30:00", "06:30", "x"));
  fs::create_symlink(target, paths.schedule_file());
  fs::create_symlink(target, paths.helper_log());
  auto status = [&] {
    return run_with_deadline([&] { return to_json(wake_helper_status(paths)).dump(); });
  };
  EXPECT_EQ(status(),
            R"({"installed":true,"daemon_loaded":false,"has_schedule":false,"next_wake":null,)"
            R"("log_tail":null})");
  fs::remove(paths.schedule_file());
  fs::remove(paths.helper_log());
  ASSERT_EQ(::mkfifo(paths.schedule_file().c_str(), 0666), 0);
  ASSERT_EQ(::mkfifo(paths.helper_log().c_str(), 0666), 0);
  EXPECT_EQ(status(),
            R"({"installed":true,"daemon_loaded":false,"has_schedule":false,"next_wake":null,)"
            R"("log_tail":null})");
  fs::remove(paths.schedule_file());
  fs::remove(paths.helper_log());

  // A schedule file far beyond any document the host writes is not read.
  write_text(paths.schedule_file(), doc("2025-03-04T06:30:00", "06:30", std::string(100000, 'x')));
  EXPECT_EQ(to_json(wake_helper_status(paths))["next_wake"], nullptr);
  fs::remove(paths.schedule_file());

  struct Case {
    const char* name;
    std::function<void(int fd)> fill;
    Json expected;
  };
  std::string lines, last_ten;
  for (int i = 1; i <= 5000; ++i) lines += "2025-03-04 06:00:00 entry " + std::to_string(i) + "\n";
  for (int i = 4991; i <= 5000; ++i)
    last_ten +=
        (i > 4991 ? "\n" : "") + std::string("2025-03-04 06:00:00 entry ") + std::to_string(i);
  std::string umlauts;
  for (int i = 0; i < 50000; ++i) umlauts += "\xC3\xB6";
  auto put = [](int fd, const std::string& text, off_t at) {
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), at), static_cast<ssize_t>(text.size()));
  };
  const Case cases[] = {
      {"lines beyond the window", [&](int fd) { put(fd, lines, 0); }, last_ten},
      // 2 GiB of NUL bytes without a newline (sparse: nothing really written),
      // then two lines: only the last 64 KiB are read.
      {"2 GiB without newlines, then two lines",
       [&](int fd) {
         const off_t size = off_t(2) << 30;
         ASSERT_EQ(::ftruncate(fd, size), 0);
         put(fd, "\nlast but one\nlast", size - 18);
       },
       "last but one\nlast"},
      // One line longer than the window: its end, from the first whole character.
      // The window begins inside a character, which is left out too.
      {"one long line of two-byte characters", [&](int fd) { put(fd, "x" + umlauts + "!", 0); },
       umlauts.substr(umlauts.size() - (kLogTailMaxBytes - 2)) + "!"},
      {"bad bytes only before the window",
       [&](int fd) { put(fd, "\xFF\xFE\n" + std::string(kLogTailMaxBytes, 'a') + "\nend\n", 0); },
       "end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(paths.helper_log());
    const int fd = ::open(paths.helper_log().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    c.fill(fd);
    ::close(fd);
    EXPECT_EQ(to_json(wake_helper_status(paths))["log_tail"], c.expected);
  }
  fs::remove(paths.helper_log());
}

// --- the instant of a wall time ------------------------------------------------

// The rule the page and the apply script share, from their one table of cases.
TEST(LocalInstant, AWallTimeStandsForItsFirstPass) {
  std::ifstream in(std::string(SUNHOLLOW_SOURCE_DIR) + "/tests/shared/repeated-hour.json");
  ASSERT_TRUE(in) << "the shared table of cases";
  const Json table = Json::parse(in);
  ASSERT_GE(table["cases"].size(), 5u);
  ScopedEnv env;
  for (const auto& c : table["cases"]) {
    const std::string zone = c["zone"].get<std::string>();
    const std::string wall_text = c["wall"].get<std::string>();
    SCOPED_TRACE(zone + " " + wall_text);
    env.set("TZ", zone);
    std::tm wall{};
    ASSERT_EQ(std::sscanf(wall_text.c_str(), "%d-%d-%dT%d:%d", &wall.tm_year, &wall.tm_mon,
                          &wall.tm_mday, &wall.tm_hour, &wall.tm_min),
              5);
    wall.tm_year -= 1900;
    wall.tm_mon -= 1;
    const auto instant = local_instant(wall);
    ASSERT_TRUE(instant.has_value());
    std::tm utc_time{};
    gmtime_r(&*instant, &utc_time);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc_time);
    EXPECT_EQ(text, c["instant"].get<std::string>());
  }
}

// --- schedule_wake -------------------------------------------------------------

TEST_F(WakeTest, ScheduleWakeLocalTimeRules) {
  install_helper();
  struct Case {
    const char* name;
    std::time_t now;
    unsigned hour, minute;
    std::string wake;
  };
  const Case cases[] = {
      {"later today", utc(2025, 1, 15, 5, 29, 59), 6, 30, "2025-01-15T06:30:00"},
      {"the current minute schedules tomorrow", utc(2025, 1, 15, 5, 30, 10), 6, 30,
       "2025-01-16T06:30:00"},
      {"23:59 at 23:59:30 on new year's eve", utc(2025, 12, 31, 22, 59, 30), 23, 59,
       "2026-01-01T23:59:00"},
      // 2025-03-30 02:00 CET jumps to 03:00 CEST: 02:30 does not exist that day.
      {"daylight-saving gap", utc(2025, 3, 30, 0, 0, 0), 2, 30, "2025-03-31T02:30:00"},
      {"after the gap, same day", utc(2025, 3, 30, 0, 0, 0), 3, 30, "2025-03-30T03:30:00"},
      // 2025-10-26 03:00 CEST falls back to 02:00 CET: 02:30 happens at 00:30 and
      // 01:30 UTC. The earlier counts, so at 00:45 UTC it has passed for today.
      {"overlap before its first pass", utc(2025, 10, 26, 0, 15, 0), 2, 30, "2025-10-26T02:30:00"},
      {"overlap between its two passes", utc(2025, 10, 26, 0, 45, 0), 2, 30, "2025-10-27T02:30:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer_text(schedule_wake(paths, c.hour, c.minute, c.now)),
              "\"Wake scheduled for " + c.wake + "\"");
    char alarm_time[8];
    std::snprintf(alarm_time, sizeof alarm_time, "%02u:%02u", c.hour, c.minute);
    EXPECT_EQ(read_text(paths.schedule_file()), doc(c.wake, alarm_time, std::nullopt));
  }
  // Only the shared file is written.
  EXPECT_FALSE(fs::exists(home / ".config"));
}

TEST_F(WakeTest, ScheduleWakeRefusals) {
  install_helper();
  const std::string before = read_text(paths.schedule_file());
  struct Case {
    Json args;
    std::string expected;
  };
  const Case cases[] = {
      {{{"hour", 24}, {"minute", 0}}, "Invalid time 24:00"},
      {{{"hour", 7}, {"minute", 75}}, "Invalid time 07:75"},
      {{{"hour", 255}, {"minute", 255}}, "Invalid time 255:255"},
      {{{"hour", 300}, {"minute", 0}},
       "invalid args `hour` for command `schedule_wake`: invalid value: integer `300`, expected "
       "u8"},
      {{{"hour", 7}},
       "invalid args `minute` for command `schedule_wake`: command schedule_wake missing required "
       "key minute"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(answer_text(call("schedule_wake", c.args)), c.expected);
  }
  EXPECT_EQ(read_text(paths.schedule_file()), before);

  fs::remove(paths.schedule_file());
  EXPECT_EQ(answer_text(call("schedule_wake", {{"hour", 7}, {"minute", 0}})),
            "Wake Helper is not installed");
}

// --- the shipped apply script reads what the host writes ------------------------

TEST_F(WakeTest, DispatchedUpdateProgramsTheFakeRtcThroughTheApplyScript) {
  const fs::path apply = fs::path(SUNHOLLOW_SOURCE_DIR) / "helper" / "sunhollow-wake-apply";
  ASSERT_TRUE(fs::exists(apply)) << apply;
  install_helper();
  // A label that tries to smuggle in an earlier nextWake line.
  const std::string label = "x\",\n  \"nextWake\": \"2029-01-01T00:00:00\",\n  \"enabled\": true";
  EXPECT_EQ(answer_text(call(
                "update_wake_schedule",
                {{"nextWake", "2030-01-15T07:00:00"}, {"alarmTime", "07:00"}, {"label", label}})),
            "\"Wake schedule updated: 2030-01-15T07:00:00\"");

  const fs::path record = tmp.path() / "rtcwake.args";
  write_script(bin / "fake-rtcwake",
               "#!/bin/bash\nprintf '%s\\n' \"$@\" >> '" + record.string() + "'\n");
  env.set("SUNHOLLOW_SHARED_DIR", paths.shared_dir.string());
  env.set("SUNHOLLOW_RTCWAKE", (bin / "fake-rtcwake").string());
  env.set("SUNHOLLOW_NOW", std::to_string(utc(2030, 1, 14, 12, 0, 0)));
  ASSERT_EQ(run_program({"/bin/bash", apply.string()}), 0);

  // 07:00 CET is 06:00 UTC; the RTC is set a minute earlier.
  EXPECT_EQ(read_text(record),
            "-m\nno\n-t\n" + std::to_string(utc(2030, 1, 15, 6, 0, 0) - 60) + "\n");
}

// --- privileged runs through a fake pkexec --------------------------------------

class PrivilegedTest : public WakeTest {
 protected:
  void SetUp() override {
    WakeTest::SetUp();
    staging_root = tmp.path() / "staging";
    record = tmp.path() / "record";
    fs::create_directories(staging_root);
    fs::create_directories(record);
    env.set("TMPDIR", staging_root.string());
    env.set("FAKE_PKEXEC_RECORD", record.string());
    env.set("FAKE_PKEXEC_EXIT", "0");
    env.set("FAKE_PKEXEC_OUT", "");
    env.set("FAKE_PKEXEC_ERR", "");
    // Records what it was given and what was staged, then answers per the knobs.
    write_script(bin / "pkexec", R"(#!/bin/bash
r="$FAKE_PKEXEC_RECORD"
printf '%s\n' "$@" > "$r/args"
readlink /proc/self/fd/0 > "$r/stdin"
cat > "$r/stdin-content"
stat -c %a "$3" > "$r/dir-mode"
cp -a "$3" "$r/staged"
printf '%b' "$FAKE_PKEXEC_OUT"
printf '%b' "$FAKE_PKEXEC_ERR" >&2
case "$FAKE_PKEXEC_EXIT" in
  signal) kill -TERM $$ ;;
  block) echo started >> "$r/starts"; while [ ! -e "$r/release" ]; do sleep 0.02; done; exit 0 ;;
  flood) head -c 300000 /dev/zero | tr '\0' o; head -c 300000 /dev/zero | tr '\0' e >&2; exit 1 ;;
esac
exit "$FAKE_PKEXEC_EXIT"
)");
  }

  void TearDown() override {
    // Whatever happened, no staging directory is left behind.
    EXPECT_TRUE(fs::is_empty(staging_root));
  }

  fs::path staging_root, record;
};

TEST_F(PrivilegedTest, StagesTheEmbeddedFilesAndRunsTheScriptThroughBash) {
  env.set("FAKE_PKEXEC_OUT", "=== Installer ===\\nok \\xff\\n");
  // Our own input holds text the child must not see.
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::write(input[1], "typed\n", 6), 6);
  ::close(input[1]);
  const int saved_stdin = ::dup(0);
  ::dup2(input[0], 0);
  ::close(input[0]);
  const Answer answer = call("install_wake_helper");
  ::dup2(saved_stdin, 0);
  ::close(saved_stdin);
  EXPECT_EQ(read_text(record / "stdin-content"), "");
  EXPECT_EQ(
      answer_text(answer),
      Json("Wake Helper installed successfully.\n=== Installer ===\nok \xEF\xBF\xBD\n").dump());

  // Exactly three arguments: bash, the staged script, the staging directory.
  const std::string args = read_text(record / "args");
  std::string dir;
  std::istringstream lines(args);
  for (int i = 0; i < 3; ++i) std::getline(lines, dir);
  EXPECT_EQ(args, "/bin/bash\n" + dir + "/install.sh\n" + dir + "\n");
  EXPECT_EQ(fs::path(dir).parent_path(), staging_root);
  EXPECT_EQ(fs::path(dir).filename().string().rfind("sunhollow-helper-", 0), 0u) << dir;
  EXPECT_EQ(fs::path(dir).filename().string().size(),
            std::string("sunhollow-helper-XXXXXX").size());
  EXPECT_EQ(read_text(record / "stdin"), "/dev/null\n");
  EXPECT_EQ(read_text(record / "dir-mode"), "700\n");

  const char* names[] = {"install.sh", "uninstall.sh", "sunhollow-wake-apply",
                         "sunhollow-wake.service", "sunhollow-wake.path"};
  auto embedded = embedded::helper_files();
  ASSERT_EQ(embedded.size(), 5u);
  std::size_t staged_count = 0;
  for (auto it = fs::directory_iterator(record / "staged"); it != fs::directory_iterator(); ++it)
    ++staged_count;
  EXPECT_EQ(staged_count, 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(embedded[i].name, names[i]);
    const fs::path staged = record / "staged" / names[i];
    EXPECT_EQ(read_text(staged), embedded[i].text);
    EXPECT_EQ(read_text(fs::path(SUNHOLLOW_SOURCE_DIR) / "helper" / names[i]), embedded[i].text);
  }
}

TEST_F(PrivilegedTest, Outcomes) {
  struct Case {
    const char* command;
    const char* exit;
    const char* out;
    const char* err;
    std::string expected;
  };
  const Case cases[] = {
      {"uninstall_wake_helper", "0", "removed\\n", "", "\"Wake Helper uninstalled successfully.\""},
      {"install_wake_helper", "126", "", "dismissed", "Installation canceled by the user."},
      {"uninstall_wake_helper", "127", "", "",
       "Uninstallation failed: authorization failed or no authentication agent answered."},
      {"install_wake_helper", "127", "",
       "Error executing command as another user: Not authorized\\n",
       "Installation failed: authorization failed or no authentication agent answered.\n"
       "Error executing command as another user: Not authorized\n"},
      {"install_wake_helper", "1", "=== Installer ===\\nERROR: required tool not found: rtcwake\\n",
       "warn\\n",
       "Installation failed: warn\n=== Installer ===\nERROR: required tool not found: rtcwake\n"},
      {"uninstall_wake_helper", "signal", "partial", "", "Uninstallation failed: partial"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " exit " + c.exit);
    env.set("FAKE_PKEXEC_EXIT", c.exit);
    env.set("FAKE_PKEXEC_OUT", c.out);
    env.set("FAKE_PKEXEC_ERR", c.err);
    EXPECT_EQ(answer_text(call(c.command)), c.expected);
    EXPECT_TRUE(fs::is_empty(staging_root));
  }
  std::istringstream args(read_text(record / "args"));
  std::string line;
  std::getline(args, line);
  std::getline(args, line);
  EXPECT_EQ(fs::path(line).filename(), "uninstall.sh");
}

// One privileged run at a time: a call while one waits for its dialog is
// answered at once and starts no second pkexec; once the run ends, the next call
// may start.
TEST_F(PrivilegedTest, OneRunAtATime) {
  env.set("FAKE_PKEXEC_EXIT", "block");
  Answer first = Answer::value();
  std::thread running([&] { first = call("install_wake_helper"); });
  const fs::path starts = record / "starts";
  for (int i = 0; i < 2000 && !fs::exists(starts); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(starts)) << "the first run never started pkexec";
  for (const char* name : {"install_wake_helper", "uninstall_wake_helper"}) {
    SCOPED_TRACE(name);
    const std::string label =
        std::string(name) == "install_wake_helper" ? "Installation" : "Uninstallation";
    EXPECT_EQ(answer_text(call(name)),
              label +
                  " not started: another installation or removal of the Wake Helper is "
                  "still running.");
  }
  write_text(record / "release", "");
  running.join();
  EXPECT_EQ(answer_text(first), Json("Wake Helper installed successfully.\n").dump());
  EXPECT_EQ(read_text(starts), "started\n");

  env.set("FAKE_PKEXEC_EXIT", "0");
  EXPECT_EQ(answer_text(call("uninstall_wake_helper")),
            "\"Wake Helper uninstalled successfully.\"");
}

TEST_F(PrivilegedTest, CapturesLargeOutputOnBothStreamsInFull) {
  env.set("FAKE_PKEXEC_EXIT", "flood");
  auto result = run_privileged("install.sh", "Installation", {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error_text(),
            "Installation failed: " + std::string(300000, 'e') + std::string(300000, 'o'));
}

TEST_F(PrivilegedTest, CannotStart) {
  env.set("PATH", (tmp.path() / "nothing-here").string());
  EXPECT_EQ(answer_text(call("install_wake_helper")),
            "Failed to run pkexec: No such file or directory");
  EXPECT_FALSE(fs::exists(record / "args"));
}

TEST_F(PrivilegedTest, StagingFailures) {
  const fs::path not_a_dir = tmp.path() / "plain-file";
  write_text(not_a_dir, "");
  env.set("TMPDIR", not_a_dir.string());
  EXPECT_EQ(
      answer_text(call("install_wake_helper")),
      "Cannot create " + (not_a_dir / "sunhollow-helper-XXXXXX").string() + ": Not a directory");
  env.set("TMPDIR", staging_root.string());

  // A name staged twice: files are created new, never overwritten, and the run
  // stops before pkexec.
  const StagedFile twice[] = {
      {"install.sh", "a"}, {"other", "b"}, {"install.sh", "c"}, {"later", "d"}};
  auto result = run_privileged("install.sh", "Installation", twice);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error_text(), "Cannot write helper file install.sh: File exists");
  EXPECT_FALSE(fs::exists(record / "args"));
}

}  // namespace
}  // namespace sunhollow
