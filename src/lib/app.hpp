// Assembly of the desktop host: arguments, shared state, the single-instance guard,
// the command table, the window and the event loop.
#pragma once

#include <string>
#include <vector>

namespace sunhollow {

// Runs the program and answers its exit status.
int run(const std::vector<std::string>& args);

}  // namespace sunhollow
