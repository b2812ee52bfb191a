// Bounded helper runs: a helper that hangs past its limit is ended together with
// everything it started, so nothing of it outlives the answer.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "linux/process.hpp"
#include "test_files.hpp"

namespace sunhollow {
namespace {

namespace fs = std::filesystem;

// True while `pid` is a process that has not ended (a zombie has ended).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  return text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// A helper stuck like a systemctl on its bus: it waits on a child of its own,
// whose process id it leaves in a file.
struct HangingHelper {
  HangingHelper() {
    std::ofstream out(script);
    out << "#!/bin/bash\nsleep 1000 &\necho $! > \"$1.part\"\nmv \"$1.part\" \"$1\"\nwait\n";
    out.close();
    fs::permissions(script, fs::perms::owner_all);
  }
  std::vector<std::string> argv() const { return {script.string(), pid_file.string()}; }

  testing::TempDir dir;
  const fs::path script = dir.path() / "hang";
  const fs::path pid_file = dir.path() / "child.pid";
};

// Waits up to 10 s for `pid` to end; kills it if it did not, and says whether it had.
bool ended_within_bound(pid_t pid) {
  bool ended = false;
  for (int i = 0; i < 1000 && !(ended = !running(pid)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!ended) ::kill(pid, SIGKILL);
  return ended;
}

TEST(RunSucceeds, ExitStatusDecides) {
  EXPECT_TRUE(run_succeeds({"true"}, std::chrono::seconds(10)));
  EXPECT_FALSE(run_succeeds({"false"}, std::chrono::seconds(10)));
  EXPECT_FALSE(run_succeeds({"/nonexistent/program"}, std::chrono::seconds(10)));
  EXPECT_FALSE(run_succeeds({}, std::chrono::seconds(10)));
}

TEST(RunSucceeds, TimeoutEndsTheHelperAndWhatItStarted) {
  HangingHelper helper;
  EXPECT_FALSE(run_succeeds(helper.argv(), std::chrono::milliseconds(500)));

  ASSERT_TRUE(fs::exists(helper.pid_file)) << "the helper never started its child";
  pid_t child = 0;
  std::ifstream(helper.pid_file) >> child;
  ASSERT_GT(child, 0);
  EXPECT_TRUE(ended_within_bound(child)) << "the helper's child outlived the timeout";
}

// The program's end kills what a status query is still waiting for, and starts
// nothing after. Run in a child process: the end is for good.
TEST(RunSucceeds, TheProgramsEndEndsWaitingHelpers) {
  HangingHelper helper;
  const pid_t tester = ::fork();
  ASSERT_GE(tester, 0);
  if (tester == 0) {
    // 0: as it should be; anything else names what went wrong.
    int outcome = 0;
    bool answered = false, answer = true;
    std::thread waiter([&] {
      answer = run_succeeds(helper.argv(), std::chrono::seconds(60));
      answered = true;
    });
    for (int i = 0; i < 1000 && !fs::exists(helper.pid_file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto start = std::chrono::steady_clock::now();
    end_running_children();
    waiter.join();
    if (!answered || answer) outcome = 1;
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) outcome = 2;
    if (run_succeeds({"true"}, std::chrono::seconds(10))) outcome = 3;
    ::_exit(outcome);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(tester, &status, 0), tester);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: the helper's run did not fail, 2: it was not ended at once, 3: a new one started";

  ASSERT_TRUE(fs::exists(helper.pid_file)) << "the helper never started its child";
  pid_t child = 0;
  std::ifstream(helper.pid_file) >> child;
  ASSERT_GT(child, 0);
  EXPECT_TRUE(ended_within_bound(child)) << "the helper's own child outlived the program's end";
}

}  // namespace
}  // namespace sunhollow
