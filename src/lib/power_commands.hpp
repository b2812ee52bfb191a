// The power control commands: sleep inhibition and screen wake.
#pragma once

#include "command.hpp"

namespace sunhollow {

// Registers prevent_sleep, allow_sleep, check_sleep_permission and wake_screen; all
// four run on the UI thread.
void add_power_commands(CommandTable& table);

}  // namespace sunhollow
