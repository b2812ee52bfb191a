// Start at login: the commands that write, remove and read the user's autostart
// entry for this program.
#pragma once

#include <filesystem>

#include "command.hpp"

namespace sunhollow {

// Writes the entry (starting `executable` with --hidden) or removes it, then answers
// the state read back from disk, or the error text of the failed step.
Answer set_autostart(bool enabled, const std::filesystem::path& executable);

// Whether the session will start the program at login; never fails.
bool autostart_enabled();

// Registers set_autostart and get_autostart; both run on the UI thread.
void add_autostart_commands(CommandTable& table);

}  // namespace sunhollow
