#include "command_line.hpp"

#include "app_info.hpp"

namespace sunhollow {

CommandLine parse_command_line(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a == "--help") return {CommandLineAction::kHelp, {}};
    if (a == "--version") return {CommandLineAction::kVersion, {}};
    if (a == "--hidden") continue;
    if (a == "--variant") {
      if (i + 1 < args.size() && !args[i + 1].starts_with("-")) ++i;
      continue;
    }
    // A lone "-" is an operand by convention, like any other word.
    if (a.size() > 1 && a[0] == '-') return {CommandLineAction::kUsageError, a};
  }
  return {};
}

std::string help_text() {
  const std::string exe(kExecutableName);
  return "Usage: " + exe + " [OPTION]...\n" + std::string(kDescription) +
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
         "exits; the running window comes forward unless --hidden is given.\n";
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

std::string usage_error_text(const std::string& refused) {
  const std::string exe(kExecutableName);
  return exe + ": unrecognized option '" + refused + "'; try '" + exe +
         " --help' for more information\n";
}

}  // namespace sunhollow
