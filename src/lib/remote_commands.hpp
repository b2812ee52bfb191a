// The page's half of the alarms on the session bus: it says when it listens for
// requests, answers each one by its id, and reports rings and changes as signals.
#pragma once

#include "command.hpp"

namespace sunhollow {

// remote_ready, remote_answer and remote_signal, all on the UI thread.
void add_remote_commands(CommandTable& table);

}  // namespace sunhollow
