// The host's full command table.
#pragma once

#include "command.hpp"

namespace sunhollow {

CommandTable build_command_table();

}  // namespace sunhollow
