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
bool run_succeeds(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace sunhollow
