// The command line for the running program: the words it reads, the days it
// understands, the usage errors (exit status 2) and what it prints.
#include "lib/remote_cli.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/command_line.hpp"

namespace sunhollow {
namespace {

using Json = nlohmann::ordered_json;

// Puts the program's name in front, since parse_command_line takes the words as a program receives
// them, with its own name first. The list comes by value, so the insertion changes a copy and the
// callers' case tables stay as they were.
CommandLine parse(std::vector<std::string> words) {
  words.insert(words.begin(), "sunhollow");
  return parse_command_line(words);
}

// The answer is in week order from Sunday, whatever order the text uses, and a day named twice
// counts once. A range runs forward and may pass the end of the week: "fr-mo" covers fr, sa, so
// and mo, which comes out as so, mo, fr, sa. Equal ends, as in "mi-mi", give that one day and not
// a whole week.
TEST(RemoteDays, EveryFormNamesTheStoredCodesSundayFirst) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"mo,fr", {"mo", "fr"}},
      {"fr,mo", {"mo", "fr"}},
      {"so,mo,di,mi,do,fr,sa", {"so", "mo", "di", "mi", "do", "fr", "sa"}},
      {"mon,tue,wed,thu,fri", {"mo", "di", "mi", "do", "fr"}},
      {"Monday,Friday", {"mo", "fr"}},
      {"SUN,sat", {"so", "sa"}},
      {"Mo,Di,Mi,Do,Fr", {"mo", "di", "mi", "do", "fr"}},
      {"Montag,Dienstag,Mittwoch,Donnerstag,Freitag,Samstag,Sonntag",
       {"so", "mo", "di", "mi", "do", "fr", "sa"}},
      {"Sonnabend", {"sa"}},
      {"Mo.,Fr.", {"mo", "fr"}},
      {"mo-fr", {"mo", "di", "mi", "do", "fr"}},
      {"mon-fri", {"mo", "di", "mi", "do", "fr"}},
      {"Montag-Freitag", {"mo", "di", "mi", "do", "fr"}},
      {"sa-so", {"so", "sa"}},
      {"fr-mo", {"so", "mo", "fr", "sa"}},
      {"mi-mi", {"mi"}},
      {"mo-mi,fr", {"mo", "di", "mi", "fr"}},
      {" mo , fr ", {"mo", "fr"}},
      {"mo,mo,monday", {"mo"}},
      {"tues,thurs,tu,th,we,su", {"so", "di", "mi", "do"}},
  };
  for (const auto& [text, codes] : cases) {
    std::string error;
    auto days = parse_days(text, &error);
    // Stops the test here on a refusal, because the next line reads the optional's value. The
    // error text is shown to say which word was not understood.
    ASSERT_TRUE(days.has_value()) << text << ": " << error;
    EXPECT_EQ(*days, codes) << text;
  }
}

// A refusal gives no days at all, even when other entries were good, and puts its reason in the
// error string. An empty entry is reported with the whole text, since there is no word to quote,
// while an unknown day or a bad range is quoted alone. A range needs exactly two known ends, so
// "mo-di-mi" fails as a whole.
TEST(RemoteDays, WordsThatNameNoDayAreRefused) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "an empty entry in the days ''"},
      {"mo,", "an empty entry in the days 'mo,'"},
      {"mo,,fr", "an empty entry in the days 'mo,,fr'"},
      {"xx", "no day 'xx'"},
      {"m", "no day 'm'"},
      {"mondays", "no day 'mondays'"},
      {"mo-", "no day range 'mo-'"},
      {"-fr", "no day range '-fr'"},
      {"mo-xx", "no day range 'mo-xx'"},
      {"mo-di-mi", "no day range 'mo-di-mi'"},
      {"mo;fr", "no day 'mo;fr'"},
      {"1", "no day '1'"},
  };
  for (const auto& [text, reason] : cases) {
    std::string error;
    EXPECT_FALSE(parse_days(text, &error).has_value()) << text;
    EXPECT_EQ(error, reason) << text;
  }
}

TEST(RemoteCommandLine, ReadsEachCommandWithItsOptions) {
  // Checks with EXPECT and not ASSERT, because GoogleTest's ASSERT macros work only in functions
  // returning void. A parse that failed yields a default request, so the checks after it report
  // mismatches and never read an empty optional.
  auto request = [](std::vector<std::string> words) {
    CommandLine c = parse(std::move(words));
    EXPECT_EQ(c.action, CommandLineAction::kRemote) << c.message;
    return c.remote.value_or(RemoteRequest{});
  };
  RemoteRequest add = request({"alarm", "add", "07:30", "--days", "mo,fr", "--label", "Work"});
  EXPECT_EQ(add.verb, RemoteVerb::kAdd);
  EXPECT_EQ(add.time, "07:30");
  EXPECT_EQ(add.days, (std::vector<std::string>{"mo", "fr"}));
  EXPECT_EQ(add.label, "Work");
  EXPECT_FALSE(add.once);
  // Sound and snooze stay unset when not given, which keeps "not said" apart from a chosen value
  // such as the snooze of 0 below.
  EXPECT_FALSE(add.sound.has_value());
  EXPECT_FALSE(add.snooze.has_value());

  // Options before the operand, with "=", and the last of a repeated option.
  RemoteRequest full = request({"alarm", "add", "--once", "--sound=harp", "--snooze", "0",
                                "--label=", "--days=mo", "--days", "sa-so", "06:10"});
  EXPECT_EQ(full.time, "06:10");
  EXPECT_TRUE(full.once);
  EXPECT_EQ(full.sound, "harp");
  EXPECT_EQ(full.snooze, 0u);
  EXPECT_EQ(full.label, "");
  // The second --days replaces the first and is not merged with it: mo is gone, and sa-so alone
  // gives so, sa.
  EXPECT_EQ(full.days, (std::vector<std::string>{"so", "sa"}));

  // "--" ends the options: a label-like word is then the operand.
  EXPECT_EQ(request({"alarm", "add", "--label", "-x-", "--", "07:00"}).label, "-x-");
  // The time is the page's to check: the command line passes it on as given.
  EXPECT_EQ(request({"alarm", "add", "7:3"}).time, "7:3");

  EXPECT_TRUE(request({"alarm", "list", "--json"}).json);
  EXPECT_FALSE(request({"alarm", "list"}).json);
  // The last row puts an option ahead of the command word, which must neither hide the command nor
  // shift the ID.
  const std::vector<std::pair<std::vector<std::string>, RemoteVerb>> ids = {
      {{"alarm", "remove", "alarm-1"}, RemoteVerb::kRemove},
      {{"alarm", "enable", "alarm-1"}, RemoteVerb::kEnable},
      {{"alarm", "disable", "alarm-1"}, RemoteVerb::kDisable},
      {{"alarm", "skip", "alarm-1"}, RemoteVerb::kSkip},
      {{"--hidden", "alarm", "skip", "alarm-1"}, RemoteVerb::kSkip},
  };
  for (const auto& [words, verb] : ids) {
    RemoteRequest r = request(words);
    EXPECT_EQ(r.verb, verb);
    EXPECT_EQ(r.id, "alarm-1");
  }
  EXPECT_EQ(request({"snooze"}).verb, RemoteVerb::kSnooze);
  EXPECT_EQ(request({"stop"}).verb, RemoteVerb::kStop);
  EXPECT_EQ(request({"next"}).verb, RemoteVerb::kNext);
}

// Each message is compared in full, so a change of wording has to be made here too. A word after
// an option that needs a value is taken as that value even if it starts with a dash: "--snooze -1"
// complains about the number and not about an option '-1'. 99999999 is a whole number but is
// refused with the same words, so the minutes have an upper limit.
TEST(RemoteCommandLine, UsageErrorsSayWhatIsWrong) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"alarm"}, "missing alarm command: list, add, remove, enable, disable or skip"},
      {{"alarm", "create", "07:00"}, "unknown alarm command 'create'"},
      {{"alarm", "--json"}, "unrecognized option '--json'"},
      {{"alarm", "add"}, "missing time: alarm add HH:MM"},
      {{"alarm", "add", "07:00", "08:00"}, "unexpected argument '08:00' for 'alarm add'"},
      {{"alarm", "add", "07:00", "--days"}, "option '--days' requires an argument"},
      {{"alarm", "add", "07:00", "--days", "mo,xx"},
       "invalid --days: no day 'xx'; use day codes or names separated by commas, such as mo,fr "
       "or mon-fri"},
      {{"alarm", "add", "07:00", "--snooze", "five"},
       "invalid --snooze 'five': give the minutes as a whole number"},
      {{"alarm", "add", "07:00", "--snooze", "-1"},
       "invalid --snooze '-1': give the minutes as a whole number"},
      {{"alarm", "add", "07:00", "--snooze", "99999999"},
       "invalid --snooze '99999999': give the minutes as a whole number"},
      {{"alarm", "add", "07:00", "--once=yes"}, "option '--once' doesn't allow an argument"},
      {{"alarm", "add", "07:00", "--json"}, "unrecognized option '--json' for 'alarm add'"},
      {{"alarm", "add", "07:00", "-d", "mo"}, "invalid option '-d' for 'alarm add'"},
      {{"alarm", "list", "--days", "mo"}, "unrecognized option '--days' for 'alarm list'"},
      {{"alarm", "list", "all"}, "unexpected argument 'all' for 'alarm list'"},
      {{"alarm", "remove"}, "missing alarm ID: alarm remove ID"},
      {{"alarm", "enable", "a", "b"}, "unexpected argument 'b' for 'alarm enable'"},
      {{"snooze", "5"}, "unexpected argument '5' for 'snooze'"},
      {{"stop", "--all"}, "unrecognized option '--all' for 'stop'"},
      {{"next", "--json"}, "unrecognized option '--json' for 'next'"},
  };
  for (const auto& [words, message] : cases) {
    CommandLine c = parse(words);
    EXPECT_EQ(c.action, CommandLineAction::kUsageError) << words.back();
    EXPECT_EQ(c.message, message);
    // The message itself stays bare; the program's name, the hint at --help and the line's end are
    // added only for printing.
    EXPECT_EQ(usage_error_text(c),
              "sunhollow: " + message + "; try 'sunhollow --help' for more information\n");
  }
  // Help wins wherever it stands; a word that is no command still starts the window.
  EXPECT_EQ(parse({"alarm", "add", "--help"}).action, CommandLineAction::kHelp);
  EXPECT_EQ(parse({"alarm", "--help"}).action, CommandLineAction::kHelp);
  // The wrong word "oops" comes after --help and must not turn the answer into a usage error.
  EXPECT_EQ(parse({"--help", "alarm", "oops"}).action, CommandLineAction::kHelp);
  EXPECT_EQ(parse({"anything"}).action, CommandLineAction::kRun);
  EXPECT_EQ(parse({"--variant", "holz"}).action, CommandLineAction::kRun);
}

// Looks for fragments, so the text around them may change freely. The spaces around snooze, stop
// and next matter: "  snooze " can't be satisfied by "--snooze MIN", where dashes stand before the
// word.
TEST(RemoteCommandLine, TheHelpNamesEveryCommand) {
  const std::string help = help_text();
  for (const char* part :
       {"alarm list [--json]", "alarm add HH:MM [--days DAYS|--once] [--label TEXT] [--sound KEY]",
        "[--snooze MIN]", "alarm remove ID", "alarm enable ID", "alarm disable ID", "alarm skip ID",
        "  snooze ", "  stop ", "  next ", "mo-fr", "2 on a usage error"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
}

TEST(RemoteOnceDay, TodayWhileTheMinuteIsAheadElseTomorrow) {
  // The expected days hold only in a known time zone, as the same instant is 05:00:30 in UTC. The
  // C library picks up the changed variable through tzset.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // Monday 2 June 2025, 07:00:30 in Berlin.
  const std::time_t monday = 1748840430;
  EXPECT_EQ(once_day("07:01", monday), "mo");
  EXPECT_EQ(once_day("07:00", monday), "di");  // the current minute is not ahead
  EXPECT_EQ(once_day("06:59", monday), "di");
  EXPECT_EQ(once_day("23:59", monday), "mo");
  // Saturday 7 June 2025, 23:59:00: tomorrow is Sunday.
  EXPECT_EQ(once_day("00:00", 1749333540), "so");
  // Unlike the parser, which hands "7:3" on unread, this needs two digits for the hour and an hour
  // below 24; otherwise there is no day to name.
  EXPECT_EQ(once_day("7:00", monday), std::nullopt);
  EXPECT_EQ(once_day("24:00", monday), std::nullopt);
  // Later tests in this process must not go on with Berlin time.
  unsetenv("TZ");
  tzset();
}

// The first argument that is neither null nor empty decides alone, even when a later one differs:
// "en_US.UTF-8" in second place beats a German third. Only the language part counts, so de_DE,
// de_AT and de_CH all give German, and "C" or nothing at all gives English.
TEST(RemoteLanguage, TheLocaleVariablesChooseInTheirOrder) {
  EXPECT_EQ(language_from(nullptr, nullptr, "de_DE.UTF-8"), Language::kGerman);
  EXPECT_EQ(language_from(nullptr, nullptr, "de_AT"), Language::kGerman);
  EXPECT_EQ(language_from(nullptr, nullptr, "en_GB.UTF-8"), Language::kEnglish);
  EXPECT_EQ(language_from(nullptr, nullptr, nullptr), Language::kEnglish);
  EXPECT_EQ(language_from(nullptr, nullptr, "C"), Language::kEnglish);
  EXPECT_EQ(language_from(nullptr, "en_US.UTF-8", "de_DE.UTF-8"), Language::kEnglish);
  EXPECT_EQ(language_from("de_CH.UTF-8", "en_US.UTF-8", "en_US.UTF-8"), Language::kGerman);
  EXPECT_EQ(language_from("", "de_DE.UTF-8", "en_US.UTF-8"), Language::kGerman);
}

// The second label carries an escape character and a newline. Each is printed as U+FFFD, the bytes
// EF BF BD, so a label can't send the terminal a command or break its row in two; the "[2J" left
// over is plain text.
TEST(RemoteOutput, ListsAndTheNextAlarmInTheUsersLanguage) {
  const Json alarms = Json::parse(R"([
    {"id":"alarm-1","time":"07:30","days":["mo","fr"],"repeatType":"recurring","enabled":true,
     "label":"Work","sound":"harp","snooze":9,"skip":"2027-01-04T07:30","next":"2027-01-08T07:30"},
    {"id":"alarm-22","time":"06:00","days":["so","mo","di","mi","do","fr","sa"],"repeatType":"once",
     "enabled":false,"label":"Evil\u001b[2Jlabel\n","sound":"harp","snooze":0,"skip":"","next":""}])");
  // IDs are padded to the longest one, so alarm-1 gets three spaces and alarm-22 two. All seven
  // days shrink to "every day", and an empty skip or next drops its part of the row. The weekday
  // of a date isn't in the data and has to be worked out from it.
  EXPECT_EQ(format_alarm_list(alarms, Language::kEnglish),
            "alarm-1   07:30  Mon,Fri  on  \"Work\"  (skips Mon 2027-01-04 07:30)  next: Fri "
            "2027-01-08 07:30\n"
            "alarm-22  06:00  every day  off  once  \"Evil\xEF\xBF\xBD[2Jlabel\xEF\xBF\xBD\"\n");
  EXPECT_EQ(format_alarm_list(alarms, Language::kGerman),
            "alarm-1   07:30  Mo,Fr  an  \"Work\"  (lässt Mo 04.01.2027 07:30 aus)  nächster: Fr "
            "08.01.2027 07:30\n"
            "alarm-22  06:00  täglich  aus  einmalig  \"Evil\xEF\xBF\xBD[2Jlabel\xEF\xBF\xBD\"\n");
  EXPECT_EQ(format_alarm_list(Json::array(), Language::kEnglish), "No alarms set\n");
  EXPECT_EQ(format_alarm_list(Json::array(), Language::kGerman), "Keine Wecker eingerichtet\n");

  // The time shown comes from "when"; an "at" of 1 would otherwise lead to a date in 1970.
  const Json next = Json::parse(
      R"({"id":"alarm-1","time":"07:30","label":"Work","at":1,"when":"2027-01-08T07:30","snoozed":false})");
  EXPECT_EQ(format_next_alarm(next, Language::kEnglish), "Fri 2027-01-08 07:30  \"Work\"\n");
  EXPECT_EQ(format_next_alarm(next, Language::kGerman), "Fr 08.01.2027 07:30  \"Work\"\n");
  Json snoozed = next;
  snoozed["snoozed"] = true;
  // An empty label leaves out the quotes as well, not just the text between them.
  snoozed["label"] = "";
  EXPECT_EQ(format_next_alarm(snoozed, Language::kEnglish), "Fri 2027-01-08 07:30  (snoozed)\n");
  // An empty object is the answer when no alarm is due, so the keys read above may all be absent.
  EXPECT_EQ(format_next_alarm(Json::object(), Language::kEnglish), "No alarm set\n");
  EXPECT_EQ(format_next_alarm(Json::object(), Language::kGerman), "Kein Wecker gestellt\n");
}

}  // namespace
}  // namespace sunhollow
