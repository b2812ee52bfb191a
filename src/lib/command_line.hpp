// The command line as a terminal user meets it: --help and --version answer at once,
// an unknown option is refused, and everything else starts the program.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "remote_cli.hpp"

namespace sunhollow {

enum class CommandLineAction { kRun, kHelp, kVersion, kUsageError, kRemote };

struct CommandLine {
  CommandLineAction action = CommandLineAction::kRun;
  // The option that was refused, for kUsageError.
  std::string refused;
  // Or, for kUsageError in a command for the running program, what is wrong.
  std::string message;
  // The command for the running program, for kRemote.
  std::optional<RemoteRequest> remote;
};

// Reads `args` (program path first) in order; the first --help, --version or unknown
// option decides. "--hidden" and "--variant NAME" start the program as they always
// did: a value after --variant that starts with "-" is not taken as its name, so
// "--variant --hidden" still starts hidden. Words that are not options are ignored,
// and "--" ends the options. The first word that is a command for the running
// program (alarm, snooze, stop, next) starts that command: the words after it are
// its own.
CommandLine parse_command_line(const std::vector<std::string>& args);

// What --help prints, in GNU style.
std::string help_text();
// What --version prints, in GNU style.
std::string version_text();
// The one line an unknown option gets on stderr.
std::string usage_error_text(const std::string& refused);
// The one line a usage error gets on stderr, whichever it is.
std::string usage_error_text(const CommandLine& command_line);

}  // namespace sunhollow
