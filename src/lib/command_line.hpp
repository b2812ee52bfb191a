// The command line, read once by one parser: at start, and in the running instance
// for a later start's hand-over. --help and --version answer at once, an unknown
// option is refused, and everything else starts the program (or, handed over,
// asks the running one for a variant and to come forward).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote_cli.hpp"

namespace sunhollow {

// The colour variants a start may ask for, exactly as written (lower case). The
// host gives them no meaning; the page maps them to palettes.
inline constexpr std::array<std::string_view, 6> kVariantNames = {"nebel",  "graphit", "holz",
                                                                  "silber", "petrol",  "winter"};

enum class CommandLineAction { kRun, kHelp, kVersion, kUsageError, kRemote };

struct CommandLine {
  CommandLineAction action = CommandLineAction::kRun;
  // The option that was refused, for kUsageError.
  std::string refused;
  // Or, for kUsageError in a command for the running program, what is wrong.
  std::string message;
  // The command for the running program, for kRemote.
  std::optional<RemoteRequest> remote;
  // One argument is exactly "--hidden", wherever it stands (right after --variant
  // too): the window is not shown, or not brought forward.
  bool hidden = false;
  // The name after the first "--variant" that has an entry after it, when that
  // entry is one of kVariantNames; a later --variant is never looked at.
  std::optional<std::string> variant;
};

// Reads `args` (program path first; like every other entry it is searched for
// --hidden and --variant, but it is never an option itself) in one walk. The first
// --help, --version or unknown option decides the action; a value after --variant
// that starts with "-" is not taken as its name, so "--variant --hidden" still
// starts hidden. Words that are not options are ignored, and "--" ends the options
// (not the search for --hidden and --variant, which a hand-over has always done).
// The first word that is a command for the running program (alarm, snooze, stop,
// next) starts that command: the words after it are its own, and the walk ends.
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
