// Running a helper program to learn whether it succeeded.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace sunhollow {

// Runs `argv` (argv[0] found through PATH) with our environment and standard streams,
// and waits at most `timeout` for it. True when it started and exited normally with
// status 0; a child still running at the deadline is killed and counts as failed, so
// a hung helper cannot freeze the caller's thread.
bool run_succeeds(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace sunhollow
