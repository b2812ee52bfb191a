// The sound command: whether a ringing can be heard at all.
#pragma once

#include "command.hpp"

namespace sunhollow {

// Registers has_sound_output (no arguments, answers a boolean); runs on the UI
// thread.
void add_sound_commands(CommandTable& table);

}  // namespace sunhollow
