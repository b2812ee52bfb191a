#include "command_line.hpp"

#include "app_info.hpp"

namespace sunhollow {

CommandLine parse_command_line(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a == "--help") return {CommandLineAction::kHelp, {}, {}, {}};
    if (a == "--version") return {CommandLineAction::kVersion, {}, {}, {}};
    if (a == "--hidden") continue;
    if (a == "--variant") {
      if (i + 1 < args.size() && !args[i + 1].starts_with("-")) ++i;
      continue;
    }
    // A lone "-" is an operand by convention, like any other word.
    if (a.size() > 1 && a[0] == '-') return {CommandLineAction::kUsageError, a, {}, {}};
    if (is_remote_command(a)) {
      RemoteParse parsed =
          parse_remote_command(std::vector<std::string>(args.begin() + i, args.end()));
      if (parsed.help) return {CommandLineAction::kHelp, {}, {}, {}};
      if (!parsed.request) return {CommandLineAction::kUsageError, {}, parsed.error, {}};
      return {CommandLineAction::kRemote, {}, {}, std::move(parsed.request)};
    }
  }
  return {};
}

std::string help_text() {
  const std::string exe(kExecutableName);
  return "Usage: " + exe + " [OPTION]...\n" + "  or:  " + exe + " COMMAND [ARGUMENT]...\n" +
         std::string(kDescription) +
         ".\n"
         "\n"
         "      --hidden        start without showing the window\n"
         "      --variant NAME  show the colour variant NAME: nebel, graphit, holz,\n"
         "                        silber, petrol or winter\n"
         "      --help          display this help and exit\n"
         "      --version       output version information and exit\n"
         "\n"
         "When " +
         std::string(kProductName) +
         " is already running, a new start hands its options to it and\n"
         "exits; the running window comes forward unless --hidden is given.\n"
         "\n"
         "Commands for the running program (started hidden first when none runs):\n"
         "  alarm list [--json]      list the alarms, as lines or as JSON\n"
         "  alarm add HH:MM [--days DAYS|--once] [--label TEXT] [--sound KEY]\n"
         "            [--snooze MIN] add an alarm and print its ID; --once rings once,\n"
         "                             on the next of DAYS or the next time HH:MM comes;\n"
         "                             MIN 0 offers no snooze\n"
         "  alarm remove ID          delete an alarm\n"
         "  alarm enable ID          switch an alarm on\n"
         "  alarm disable ID         switch an alarm off\n"
         "  alarm skip ID            skip the next time a recurring alarm rings\n"
         "  snooze                   snooze the ringing alarm\n"
         "  stop                     stop the ringing alarm\n"
         "  next                     show when the next alarm rings\n"
         "\n"
         "DAYS is a comma-separated list of days: the codes so, mo, di, mi, do, fr, sa,\n"
         "English or German names and abbreviations (mon, Monday, Mo, Montag...), and\n"
         "ranges such as mo-fr. Without --days an alarm rings Monday to Friday.\n"
         "KEY is one of gentle-rise, morning-birds, ocean-waves, wind-chimes, soft-piano,\n"
         "zen-bells, digital-beep, classic-alarm, rooster or harp.\n"
         "\n"
         "Exit status: 0 on success, 1 when the program refuses a command (the reason\n"
         "goes to standard error), 2 on a usage error.\n";
}

std::string version_text() {
  return std::string(kExecutableName) + " (" + std::string(kProductName) + ") " +
         std::string(kVersion) +
         "\n"
         "Copyright (C) 2026 The Sunhollow developers\n"
         "License MIT: <https://opensource.org/licenses/MIT>\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

std::string usage_error_text(const CommandLine& command_line) {
  if (command_line.message.empty()) return usage_error_text(command_line.refused);
  const std::string exe(kExecutableName);
  return exe + ": " + command_line.message + "; try '" + exe + " --help' for more information\n";
}

std::string usage_error_text(const std::string& refused) {
  const std::string exe(kExecutableName);
  return exe + ": unrecognized option '" + refused + "'; try '" + exe +
         " --help' for more information\n";
}

}  // namespace sunhollow
