// The power control commands: sleep inhibition and screen wake.
#pragma once

#include "command.hpp"

namespace sunhollow {

// Registers prevent_sleep and wake_screen (asynchronous: they answer when the
// services have) and allow_sleep and check_sleep_permission (answered at once).
void add_power_commands(CommandTable& table);

}  // namespace sunhollow
