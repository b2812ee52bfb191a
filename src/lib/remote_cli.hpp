// The command line over the alarms' bus interface: `sunhollow alarm list`, `alarm
// add`, `snooze`, `stop`, `next` and the rest. Reading the words, naming the days,
// printing the answers in the user's language, and the client that calls the
// running program (starting it hidden first when none runs).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sunhollow {

enum class RemoteVerb { kList, kAdd, kRemove, kEnable, kDisable, kSkip, kSnooze, kStop, kNext };

struct RemoteRequest {
  RemoteVerb verb = RemoteVerb::kList;
  bool json = false;                             // list: print JSON instead of lines
  std::string id;                                // remove, enable, disable, skip
  std::string time;                              // add: HH:MM as given; the page checks it
  std::optional<std::vector<std::string>> days;  // add: day codes, Sunday first
  bool once = false;
  std::optional<std::string> label;
  std::optional<std::string> sound;
  std::optional<std::uint32_t> snooze;  // minutes; 0 for no snooze
};

// One reading of the words from a command word on: a request, a request for the
// help text, or the usage error's message.
struct RemoteParse {
  std::optional<RemoteRequest> request;
  bool help = false;
  std::string error;
};

// Whether `word`, the first operand of the command line, is a command for the
// running program.
bool is_remote_command(std::string_view word);

// Reads `words` (the command word first), GNU style: options and operands in any
// order, "--name value" or "--name=value", "--" ending the options.
RemoteParse parse_remote_command(const std::vector<std::string>& words);

// Day codes ("so" to "sa", Sunday first, each once) from a comma-separated list of
// codes, English or German names and abbreviations, and ranges such as "mo-fr";
// nullopt with `error` set when an entry names no day.
std::optional<std::vector<std::string>> parse_days(std::string_view text, std::string* error);

// The one day a one-time alarm at `time` (HH:MM) rings on when no days are given:
// today while that minute is still ahead at `now`, else tomorrow; nullopt for a
// time that is not HH:MM.
std::optional<std::string> once_day(const std::string& time, std::time_t now);

enum class Language { kEnglish, kGerman };

// The language of messages as the locale variables choose it (LC_ALL, then
// LC_MESSAGES, then LANG): German for "de...", English otherwise.
Language language_from(const char* lc_all, const char* lc_messages, const char* lang);
Language user_language();

// The alarms as List answers them (a JSON array), one line each.
std::string format_alarm_list(const nlohmann::ordered_json& alarms, Language language);
// NextAlarm's answer (a JSON object, empty for none) as one line.
std::string format_next_alarm(const nlohmann::ordered_json& next, Language language);

struct RemoteClient {
  std::string bus_name;
  // The program to start hidden when the bus name has no owner.
  std::string program;
  // How long a started program may take to own the name.
  std::chrono::milliseconds start_wait{30000};
  // How long one call may take, the page's start-up included.
  std::chrono::milliseconds call_wait{60000};
};

// Runs the request against the running program and prints its answer; answers the
// exit status: 0 done, 1 refused or unreachable (the reason on stderr).
int run_remote(const RemoteRequest& request, const RemoteClient& client, Language language);

}  // namespace sunhollow
