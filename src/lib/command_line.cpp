/*
 * Parses the program's arguments into a CommandLine and builds the texts for help, version and
 * usage errors. One walk does two jobs: it picks up --hidden and --variant even after the action
 * is settled, and it takes the action from the first entry that decides it. A word that begins a
 * command for the running program hands the rest to parse_remote_command and ends the walk.
 */
#include "command_line.hpp"

#include <algorithm>
#include <utility>

#include "app_info.hpp"

namespace sunhollow {

namespace {

bool is_variant_name(std::string_view name) {
  return std::find(kVariantNames.begin(), kVariantNames.end(), name) != kVariantNames.end();
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  bool variant_looked_at = false;
  bool decided = false;        // --help, --version or a refusal came
  bool options_ended = false;  // "--" came
  bool is_value = false;       // this entry is --variant's value
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // These two checks stand before the skip below because they also apply to entries that are
    // skipped as options: "--help --hidden" gives kHelp with hidden set.
    if (a == "--hidden") line.hidden = true;
    if (a == "--variant" && !variant_looked_at && i + 1 < args.size()) {
      // Set even when the name turns out to be unknown, so "--variant foo --variant holz" leaves
      // the variant empty.
      variant_looked_at = true;
      if (is_variant_name(args[i + 1])) line.variant = args[i + 1];
    }

    // Reads the flag and clears it, so it covers one entry only. In "--variant alarm" the word
    // alarm is a value and starts no command.
    const bool value = std::exchange(is_value, false);
    if (i == 0 || decided || options_ended || value) continue;
    if (a == "--") {
      options_ended = true;
    } else if (a == "--help") {
      line.action = CommandLineAction::kHelp;
      decided = true;
    } else if (a == "--version") {
      line.action = CommandLineAction::kVersion;
      decided = true;
    } else if (a == "--variant") {
      // A --variant at the end, or before an option, claims no value; with "--variant --help" the
      // next entry is still read as an option and the action is kHelp.
      is_value = i + 1 < args.size() && !args[i + 1].starts_with("-");
    } else if (a != "--hidden" && a.size() > 1 && a[0] == '-') {
      // A lone "-" is an operand by convention, like any other word.
      line.action = CommandLineAction::kUsageError;
      line.refused = a;
      decided = true;
    } else if (is_remote_command(a)) {
      // The slice starts at the command word itself, since the remote parser needs it to tell the
      // commands apart.
      RemoteParse parsed =
          parse_remote_command(std::vector<std::string>(args.begin() + i, args.end()));
      if (parsed.help) {
        line.action = CommandLineAction::kHelp;
      } else if (!parsed.request) {
        line.action = CommandLineAction::kUsageError;
        line.message = parsed.error;
      } else {
        line.action = CommandLineAction::kRemote;
        line.remote = std::move(parsed.request);
      }
      // Stopping here leaves later words to the command: in "alarm add 07:00 --label --hidden" the
      // last word does not set hidden.
      break;
    }
  }
  return line;
}

std::string help_text() {
  const std::string exe(kExecutableName);
  // The variant names, wrapped under the option's text as GNU help does.
  std::string variant_line = "      --variant NAME  show the colour variant NAME:";
  std::string variant_text;
  for (std::size_t i = 0; i < kVariantNames.size(); ++i) {
    std::string word(kVariantNames[i]);
    // Only names before the last two take a comma, which ends the list with "silber, petrol or
    // winter".
    if (i + 2 < kVariantNames.size()) word += ",";
    if (i + 1 == kVariantNames.size()) word = "or " + word;
    // The 1 is the joining space. The first line starts at 51 characters and "holz," brings it to
    // 73; "silber," would make 81, so it opens a new line indented by 24. "or winter" counts as
    // one word and is never split.
    if (variant_line.size() + 1 + word.size() > 76) {
      variant_text += variant_line + "\n";
      variant_line = std::string(24, ' ') + word;
    } else {
      variant_line += " " + word;
    }
  }
  // The loop stores a line only when the next word does not fit, so the last line is still pending
  // here.
  variant_text += variant_line + "\n";
  return "Usage: " + exe + " [OPTION]...\n" + "  or:  " + exe + " COMMAND [ARGUMENT]...\n" +
         std::string(kDescription) +
         ".\n"
         "\n"
         "      --hidden        start without showing the window\n" +
         variant_text +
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
         "goes to standard error), 2 on a usage error.\n"
         "\n"
         "Environment:\n"
         "  SUNHOLLOW_DEBUG=1   log the page's console messages of every level, not\n"
         "                        only its warnings and errors, and the program's own\n"
         "                        informational lines (to the journal under a systemd\n"
         "                        session, to standard error otherwise)\n";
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
  // An empty message selects the wording for an unknown option, which is taken from refused.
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
