// Running a helper program to learn whether it succeeded.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace sunhollow {

// Runs `argv` (argv[0] found through PATH) with our environment and standard streams,
// and waits at most `timeout` for it. True when it started and exited normally with
// status 0; a child still running at the deadline is killed with its whole process
// group (it leads a group of its own) and counts as failed, so a hung helper can
// neither freeze the caller's thread nor leave its own children behind.
// A child killed by end_running_children counts as failed too.
bool run_succeeds(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// For the program's end: kills every child run_succeeds is still waiting for, with
// its process group, and lets run_succeeds start no more (it answers false). A
// status query still asking systemctl must not leave it behind.
void end_running_children();

// The same run without waiting: started from the calling thread's main context,
// watched from it, and `done` called there with whether it succeeded and, when it
// did not, why ("not found", "exited with status 1", "ended by signal 9", "did not
// end within 5000 ms"). A child past `timeout` is killed with its process group.
using RunDone = std::function<void(bool succeeded, std::string reason)>;
void run_async(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
               RunDone done);

}  // namespace sunhollow
