// Running a helper program to learn whether it succeeded.
#pragma once

#include <chrono>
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

}  // namespace sunhollow
