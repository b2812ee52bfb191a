/*
 * Implements the command line that controls the alarms of the running program over the session
 * D-Bus. The words are first parsed into a request, without touching the bus; then run_remote
 * starts the program if its name has no owner, makes one blocking call and prints the reply.
 * Replies pass through JSON, so the formatting functions work on plain data and can be used
 * without a bus. Weekdays are numbers from 0 for Sunday throughout, and the day tables are indexed
 * by them. Text from the alarms is stripped of control characters before the readable output shows
 * it.
 */
#include "remote_cli.hpp"

#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "alarm_remote.hpp"

namespace sunhollow {

using Json = nlohmann::ordered_json;

namespace {

// Day codes by weekday number, Sunday first, as the page stores them.
constexpr std::array<std::string_view, 7> kDayCodes = {"so", "mo", "di", "mi", "do", "fr", "sa"};

// `day` doubles as the index into kDayCodes, kEnglishDays and kGermanDays, so the order of those
// three arrays must not change on its own.
struct DayName {
  std::string_view name;
  int day;  // 0 = Sunday
};

// Every accepted spelling, lower case: the codes, English and German names and
// their usual abbreviations.
constexpr DayName kDayNames[] = {
    {"so", 0},        {"su", 0},         {"sun", 0},    {"sunday", 0},    {"sonntag", 0},
    {"mo", 1},        {"mon", 1},        {"monday", 1}, {"montag", 1},    {"di", 2},
    {"tu", 2},        {"tue", 2},        {"tues", 2},   {"tuesday", 2},   {"dienstag", 2},
    {"mi", 3},        {"we", 3},         {"wed", 3},    {"wednesday", 3}, {"mittwoch", 3},
    {"do", 4},        {"th", 4},         {"thu", 4},    {"thur", 4},      {"thurs", 4},
    {"thursday", 4},  {"donnerstag", 4}, {"fr", 5},     {"fri", 5},       {"friday", 5},
    {"freitag", 5},   {"sa", 6},         {"sat", 6},    {"saturday", 6},  {"samstag", 6},
    {"sonnabend", 6},
};

constexpr std::array<std::string_view, 7> kEnglishDays = {"Sun", "Mon", "Tue", "Wed",
                                                          "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kGermanDays = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};

// Text of nothing but blanks gives "", which parse_days reports as an empty entry.
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// Touches A to Z alone, whatever the locale; the bytes of UTF-8 letters pass unchanged.
std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Ignores case and surrounding blanks: " Mo. " becomes "mo." and then "mo", which is 1. The size
// check keeps a lone "." from shrinking to an empty name.
std::optional<int> day_number(std::string_view word) {
  std::string name = lower_ascii(trim(word));
  // German abbreviations are often written with a full stop: "Mo.".
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  for (const auto& entry : kDayNames)
    if (entry.name == name) return entry.day;
  return std::nullopt;
}

// Wants two digits on each side: "09:30" passes, "9:30" and "24:00" do not. once_day relies on
// this fixed width to compare times as text.
bool is_hhmm(const std::string& time) {
  return time.size() == 5 && time[2] == ':' && std::isdigit(static_cast<unsigned char>(time[0])) &&
         std::isdigit(static_cast<unsigned char>(time[1])) &&
         std::isdigit(static_cast<unsigned char>(time[3])) &&
         std::isdigit(static_cast<unsigned char>(time[4])) && time.substr(0, 2) <= "23" &&
         time[3] <= '5';
}

// Control characters from a label would reach the terminal as commands.
std::string printable(const std::string& text) {
  // Each control character becomes U+FFFD, written as its three UTF-8 bytes, so the result can be
  // longer than the input. Column widths must therefore be measured on the result.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      out += "\xEF\xBF\xBD";
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += "\xEF\xBF\xBD";  // a C1 control, U+0080 to U+009F
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// `day` must be 0 to 6, as the index is not checked; callers drop the -1 of code_index first.
std::string_view day_abbr(int day, Language language) {
  return language == Language::kGerman ? kGermanDays[day] : kEnglishDays[day];
}

// Matches the stored codes exactly, not the spellings day_number accepts: "mo" is 1, "mon" is -1.
int code_index(const std::string& code) {
  for (int i = 0; i < 7; ++i)
    if (kDayCodes[i] == code) return i;
  return -1;
}

// "YYYY-MM-DDTHH:MM" as the weekday, date and time the reader is used to.
std::string local_occurrence(const std::string& when, Language language) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  // Text of another length or shape, or with an impossible date such as February 30, is shown as
  // it came, without its control characters. The date must be checked before g_date_new_dmy, which
  // requires a valid one.
  if (when.size() != 16 ||
      std::sscanf(when.c_str(), "%4d-%2d-%2dT%2d:%2d", &year, &month, &day, &hour, &minute) != 5 ||
      !g_date_valid_dmy(static_cast<GDateDay>(day), static_cast<GDateMonth>(month),
                        static_cast<GDateYear>(year)))
    return printable(when);
  GDate* date = g_date_new_dmy(static_cast<GDateDay>(day), static_cast<GDateMonth>(month),
                               static_cast<GDateYear>(year));
  const int weekday = g_date_get_weekday(date) % 7;  // GLib counts Monday 1 to Sunday 7
  g_date_free(date);
  char text[64];
  if (language == Language::kGerman)
    std::snprintf(text, sizeof text, "%s %02d.%02d.%04d %02d:%02d",
                  std::string(day_abbr(weekday, language)).c_str(), day, month, year, hour, minute);
  else
    std::snprintf(text, sizeof text, "%s %04d-%02d-%02d %02d:%02d",
                  std::string(day_abbr(weekday, language)).c_str(), year, month, day, hour, minute);
  return text;
}

// A missing key and a value that is not a string both give "". So does a `object` that is no JSON
// object, because nlohmann's find returns end() for it.
std::string text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

// parse_remote_command has a branch for each of these words. A word added here alone would end
// there as an unknown command.
bool is_remote_command(std::string_view word) {
  return word == "alarm" || word == "snooze" || word == "stop" || word == "next";
}

// Returns the codes Sunday first and without duplicates, whatever the order typed: "fr,mo,fr"
// gives mo, fr. One bad entry refuses the whole list, and `error` may be null when the reason is
// not wanted.
std::optional<std::vector<std::string>> parse_days(std::string_view text, std::string* error) {
  std::array<bool, 7> chosen{};
  std::size_t start = 0;
  bool any = false;
  // The comparison includes the end of the text, so that an empty text or a trailing comma still
  // gets a pass and is refused. For "mo," the second pass starts at 3, the size, and finds an
  // empty entry.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::string entry = trim(item);
    auto refuse = [&](const std::string& what) {
      if (error) *error = what;
      return std::nullopt;
    };
    if (entry.empty()) return refuse("an empty entry in the days '" + std::string(text) + "'");
    const std::size_t dash = entry.find('-');
    if (dash != std::string::npos) {
      auto from = day_number(entry.substr(0, dash));
      auto to = day_number(entry.substr(dash + 1));
      if (!from || !to) return refuse("no day range '" + entry + "'");
      // Walks forward and wraps after Saturday: "fr-mo" is 5 to 1 and marks 5, 6, 0 and 1. The
      // test comes after the mark, so "mo-mo" is Monday alone and not a full week.
      for (int d = *from;; d = (d + 1) % 7) {
        chosen[d] = true;
        if (d == *to) break;
      }
    } else {
      auto day = day_number(entry);
      if (!day) return refuse("no day '" + entry + "'");
      chosen[*day] = true;
    }
    any = true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (!any) {
    if (error) *error = "no days given";
    return std::nullopt;
  }
  std::vector<std::string> codes;
  for (int d = 0; d < 7; ++d)
    if (chosen[d]) codes.emplace_back(kDayCodes[d]);
  return codes;
}

// Picks the day on which a one-time alarm rings next, by the local clock. On a Saturday at 07:30,
// "07:31" gives sa, while "07:30" gives (6 + 1) % 7 = 0, so. Both times are zero-padded, which
// makes the text comparison a comparison of times. A malformed time yields nothing.
std::optional<std::string> once_day(const std::string& time, std::time_t now) {
  if (!is_hhmm(time)) return std::nullopt;
  std::tm local{};
  localtime_r(&now, &local);
  char minute[6];
  std::snprintf(minute, sizeof minute, "%02d:%02d", local.tm_hour, local.tm_min);
  // The same rule as the page's: a time equal to the current minute is not ahead.
  const int day = time > std::string(minute) ? local.tm_wday : (local.tm_wday + 1) % 7;
  return std::string(kDayCodes[day]);
}

// Ends with a request, with `help` set or with an error text; an empty word list sets none of
// them. The request is handed over after the last check, so a caller never sees a half-filled one.
// When an option is repeated, the last value wins.
RemoteParse parse_remote_command(const std::vector<std::string>& words) {
  RemoteParse out;
  if (words.empty()) return out;
  RemoteRequest request;
  std::vector<std::string> operands;
  const std::string& command = words[0];
  std::size_t first = 1;
  std::string name = command;
  if (command == "alarm") {
    // The alarm's own command is the first operand; options may come before it.
    std::size_t i = 1;
    if (i < words.size() && words[i].starts_with("--") && words[i] != "--") {
      if (words[i] == "--help") {
        out.help = true;
        return out;
      }
      out.error = "unrecognized option '" + words[i] + "'";
      return out;
    }
    // This "--" is skipped without ending the options: those after the alarm command are still
    // read.
    if (i < words.size() && words[i] == "--") ++i;
    if (i >= words.size()) {
      out.error = "missing alarm command: list, add, remove, enable, disable or skip";
      return out;
    }
    name = words[i];
    static const std::pair<std::string_view, RemoteVerb> kVerbs[] = {
        {"list", RemoteVerb::kList},       {"add", RemoteVerb::kAdd},
        {"remove", RemoteVerb::kRemove},   {"enable", RemoteVerb::kEnable},
        {"disable", RemoteVerb::kDisable}, {"skip", RemoteVerb::kSkip},
    };
    auto found = std::find_if(std::begin(kVerbs), std::end(kVerbs),
                              [&](const auto& v) { return v.first == name; });
    if (found == std::end(kVerbs)) {
      out.error = "unknown alarm command '" + name + "'";
      return out;
    }
    request.verb = found->second;
    // From here on `name` is for messages, which then quote the command as typed: 'alarm add'.
    name = "alarm " + name;
    first = i + 1;
  } else if (command == "snooze") {
    request.verb = RemoteVerb::kSnooze;
  } else if (command == "stop") {
    request.verb = RemoteVerb::kStop;
  } else if (command == "next") {
    request.verb = RemoteVerb::kNext;
  } else {
    out.error = "unknown command '" + command + "'";
    return out;
  }

  // The options each command takes, and whether they take a value.
  const bool adding = request.verb == RemoteVerb::kAdd;
  // Answers in three ways: true for an option that needs a value, false for one that takes none,
  // nothing for one this command does not know. A new option needs an entry here as well as a
  // branch in the loop below.
  auto takes = [&](const std::string& option) -> std::optional<bool> {
    if (option == "--help") return false;
    if (request.verb == RemoteVerb::kList && option == "--json") return false;
    if (adding && option == "--once") return false;
    if (adding &&
        (option == "--days" || option == "--label" || option == "--sound" || option == "--snooze"))
      return true;
    return std::nullopt;
  };

  bool options_done = false;
  for (std::size_t i = first; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (options_done || !word.starts_with("--") || word.size() == 2) {
      if (!options_done && word == "--") {
        options_done = true;
        continue;
      }
      // A single dash and a word in it are operands; so is "-" itself. Short
      // options do not exist here.
      if (!options_done && word.size() > 1 && word[0] == '-' && word[1] != '-' &&
          !(word.size() > 1 && std::isdigit(static_cast<unsigned char>(word[1])))) {
        // "-x" ends here. "-" alone and a dash followed by a digit, such as "-5", go on as
        // operands, as does anything after "--".
        out.error = "invalid option '" + word + "' for '" + name + "'";
        return out;
      }
      operands.push_back(word);
      continue;
    }
    // Splits at the first equals sign, so "--label=a=b" gives the value "a=b". Without one, substr
    // up to npos keeps the whole word.
    const auto equals = word.find('=');
    const std::string option = word.substr(0, equals);
    auto has_value = takes(option);
    if (!has_value) {
      out.error = "unrecognized option '" + option + "' for '" + name + "'";
      return out;
    }
    if (option == "--help") {
      out.help = true;
      return out;
    }
    std::string value;
    if (*has_value) {
      if (equals != std::string::npos) {
        value = word.substr(equals + 1);
      } else if (i + 1 < words.size()) {
        // Takes the next word whatever it looks like: "--label --once" sets the label to "--once".
        // Advancing `i` keeps the loop from reading it again.
        value = words[++i];
      } else {
        out.error = "option '" + option + "' requires an argument";
        return out;
      }
    } else if (equals != std::string::npos) {
      out.error = "option '" + option + "' doesn't allow an argument";
      return out;
    }
    if (option == "--json") {
      request.json = true;
    } else if (option == "--once") {
      request.once = true;
    } else if (option == "--days") {
      std::string why;
      request.days = parse_days(value, &why);
      if (!request.days) {
        out.error = "invalid --days: " + why +
                    "; use day codes or names separated by commas, such as mo,fr or mon-fri";
        return out;
      }
    } else if (option == "--label") {
      request.label = value;
    } else if (option == "--sound") {
      request.sound = value;
    } else if (option == "--snooze") {
      // Six digits at most, so that the largest value, 999999, fits 32 bits and std::stoul cannot
      // throw.
      const bool digits =
          !value.empty() && value.size() <= 6 &&
          std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!digits) {
        out.error = "invalid --snooze '" + value + "': give the minutes as a whole number";
        return out;
      }
      request.snooze = static_cast<std::uint32_t>(std::stoul(value));
    }
  }

  // The number of operands the command takes; it stays 0 for list, snooze, stop and next. It is
  // also the index of the first surplus operand, which the message below names.
  std::size_t wanted = 0;
  switch (request.verb) {
    case RemoteVerb::kAdd:
      if (operands.empty()) {
        out.error = "missing time: alarm add HH:MM";
        return out;
      }
      request.time = operands[0];
      wanted = 1;
      break;
    case RemoteVerb::kRemove:
    case RemoteVerb::kEnable:
    case RemoteVerb::kDisable:
    case RemoteVerb::kSkip:
      if (operands.empty()) {
        out.error = "missing alarm ID: " + name + " ID";
        return out;
      }
      request.id = operands[0];
      wanted = 1;
      break;
    default:
      break;
  }
  if (operands.size() > wanted) {
    out.error = "unexpected argument '" + operands[wanted] + "' for '" + name + "'";
    return out;
  }
  out.request = std::move(request);
  return out;
}

// The first variable that is set and not empty decides alone, in the order POSIX gives them. With
// LC_ALL=en_US.UTF-8 and LANG=de_DE.UTF-8 the answer is English.
Language language_from(const char* lc_all, const char* lc_messages, const char* lang) {
  for (const char* value : {lc_all, lc_messages, lang}) {
    if (value == nullptr || *value == '\0') continue;
    const std::string_view v(value);
    return v.starts_with("de") ? Language::kGerman : Language::kEnglish;
  }
  return Language::kEnglish;
}

Language user_language() {
  return language_from(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

std::string format_alarm_list(const Json& alarms, Language language) {
  const bool de = language == Language::kGerman;
  if (!alarms.is_array() || alarms.empty())
    return std::string(de ? "Keine Wecker eingerichtet" : "No alarms set") + "\n";
  // A first pass finds the widest ID for the padding. Both passes must measure the printable form:
  // if an ID came out longer than `id_width`, the unsigned subtraction below would wrap to a huge
  // count.
  std::size_t id_width = 0;
  for (const auto& alarm : alarms)
    id_width = std::max(id_width, printable(text_of(alarm, "id")).size());
  std::string out;
  for (const auto& alarm : alarms) {
    std::string id = printable(text_of(alarm, "id"));
    std::string line =
        id + std::string(id_width - id.size(), ' ') + "  " + printable(text_of(alarm, "time"));
    std::string days;
    auto list = alarm.find("days");
    if (list != alarm.end() && list->is_array()) {
      std::vector<int> numbers;
      for (const auto& code : *list)
        if (code.is_string()) numbers.push_back(code_index(code.get<std::string>()));
      // An unknown code is -1 and rules out the short form. Seven entries with one unknown are
      // listed by name, with that one left out.
      if (numbers.size() == 7 && std::find(numbers.begin(), numbers.end(), -1) == numbers.end()) {
        days = de ? "täglich" : "every day";
      } else {
        for (int n : numbers) {
          if (n < 0) continue;
          if (!days.empty()) days += ",";
          days += day_abbr(n, language);
        }
      }
    }
    line += "  " + days;
    const auto enabled = alarm.find("enabled");
    // An alarm counts as on unless the field is present, boolean and false.
    const bool on = enabled == alarm.end() || !enabled->is_boolean() || enabled->get<bool>();
    line += std::string("  ") + (on ? (de ? "an" : "on") : (de ? "aus" : "off"));
    if (text_of(alarm, "repeatType") == "once") line += de ? "  einmalig" : "  once";
    const std::string label = printable(text_of(alarm, "label"));
    if (!label.empty()) line += "  \"" + label + "\"";
    const std::string skip = text_of(alarm, "skip");
    if (!skip.empty())
      line += de ? "  (lässt " + local_occurrence(skip, language) + " aus)"
                 : "  (skips " + local_occurrence(skip, language) + ")";
    const std::string next = text_of(alarm, "next");
    if (!next.empty())
      line += (de ? "  nächster: " : "  next: ") + local_occurrence(next, language);
    out += line + "\n";
  }
  return out;
}

std::string format_next_alarm(const Json& next, Language language) {
  const bool de = language == Language::kGerman;
  // The guard covers a null reply as well as an object without "when"; both mean that no alarm is
  // set. Past the return below, `next` is known to be an object.
  const std::string when = next.is_object() ? text_of(next, "when") : "";
  if (when.empty()) return std::string(de ? "Kein Wecker gestellt" : "No alarm set") + "\n";
  std::string line = local_occurrence(when, language);
  const std::string label = printable(text_of(next, "label"));
  if (!label.empty()) line += "  \"" + label + "\"";
  auto snoozed = next.find("snoozed");
  if (snoozed != next.end() && snoozed->is_boolean() && snoozed->get<bool>())
    line += de ? "  (Schlummern)" : "  (snoozed)";
  return line + "\n";
}

namespace {

// Converts by recursion and copies what it reads, so the caller may release the variant
// afterwards. A type not handled here becomes null.
Json variant_to_json(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    return g_variant_get_string(value, nullptr);
  // The comparison turns GLib's integer gboolean into a bool; without it the JSON would hold 1 or
  // 0.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
    return g_variant_get_boolean(value) != FALSE;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) return g_variant_get_double(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    Json out = variant_to_json(inner);
    g_variant_unref(inner);
    return out;
  }
  // Must come before the general container case: a dictionary is an array of entries too, and
  // would turn into nested arrays instead of an object.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("a{sv}"))) {
    Json out = Json::object();
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const char* key = nullptr;
    GVariant* item = nullptr;
    // "&s" lends the key, which belongs to the variant, while "v" hands out a new reference that
    // each turn has to drop.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &item)) {
      out[key] = variant_to_json(item);
      g_variant_unref(item);
    }
    return out;
  }
  // Arrays and tuples both become JSON arrays. A method's reply is a tuple, so its first result
  // ends up at index 0.
  if (g_variant_is_container(value)) {
    Json out = Json::array();
    const gsize n = g_variant_n_children(value);
    for (gsize i = 0; i < n; ++i) {
      GVariant* item = g_variant_get_child_value(value, i);
      out.push_back(variant_to_json(item));
      g_variant_unref(item);
    }
    return out;
  }
  return nullptr;
}

void say_error(const std::string& text) {
  std::fprintf(stderr, "sunhollow: %s\n", text.c_str());
}

// Asks the bus itself, so it does not start the program. A failed call or one that takes over five
// seconds counts as no owner.
bool name_has_owner(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

void detach_from_terminal(gpointer) {
  // The started program outlives this command and must not end with its terminal.
  setsid();
}

// Starts the program hidden when no one owns the name, and waits for the name.
std::optional<std::string> ensure_running(GDBusConnection* bus, const RemoteClient& client) {
  // Nothing returned means the name is owned and the call can go ahead; a text is the reason it
  // cannot.
  if (name_has_owner(bus, client.bus_name)) return std::nullopt;
  if (client.program.empty()) return "the program is not running and cannot be started";
  const char* argv[] = {client.program.c_str(), "--hidden", nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  // GLib must leave the child unreaped, or the waitpid below could not learn how it ended.
  const auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                               G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL);
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, flags, detach_from_terminal,
                     nullptr, &pid, &error)) {
    std::string text = std::string("cannot start the program: ") +
                       (error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return text;
  }
  const auto deadline = std::chrono::steady_clock::now() + client.start_wait;
  bool exited = false;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (name_has_owner(bus, client.bus_name)) return std::nullopt;
    // WNOHANG returns 0 while the child runs, so the loop keeps polling. `exited` prevents a
    // second wait: once reaped, the process ID no longer belongs to this child.
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      // A start that found another one starting hands over and ends with 0; the
      // other one takes the name.
      if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        // The name may have been taken between the check at the top of the loop and the child's
        // exit, so it is asked for once more before giving up.
        if (name_has_owner(bus, client.bus_name)) return std::nullopt;
        return "the program could not be started (is there a display?)";
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "the started program did not appear on the session bus within " +
         std::to_string(client.start_wait.count() / 1000) + " seconds";
}

// Builds the argument of Add as one dictionary. Options the user did not give are left out instead
// of being sent empty. The result is a floating reference, which the D-Bus call takes over.
GVariant* add_fields(const RemoteRequest& request) {
  GVariantBuilder fields;
  g_variant_builder_init(&fields, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&fields, "{sv}", "time", g_variant_new_string(request.time.c_str()));
  std::optional<std::vector<std::string>> days = request.days;
  // Days given by the user win. With --once alone the next matching day is worked out now; if the
  // time is malformed, no days are sent.
  if (!days && request.once) {
    if (auto day = once_day(request.time, std::time(nullptr))) days = std::vector{*day};
  }
  if (days) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& d : *days) g_variant_builder_add(&list, "s", d.c_str());
    g_variant_builder_add(&fields, "{sv}", "days", g_variant_builder_end(&list));
  }
  if (request.once)
    g_variant_builder_add(&fields, "{sv}", "repeatType", g_variant_new_string("once"));
  // The shell hands arguments over as they came; D-Bus takes UTF-8 only.
  auto text = [](const std::string& value) {
    char* valid = g_utf8_make_valid(value.c_str(), static_cast<gssize>(value.size()));
    GVariant* v = g_variant_new_string(valid);
    g_free(valid);
    return v;
  };
  if (request.label) g_variant_builder_add(&fields, "{sv}", "label", text(*request.label));
  if (request.sound) g_variant_builder_add(&fields, "{sv}", "sound", text(*request.sound));
  if (request.snooze)
    g_variant_builder_add(&fields, "{sv}", "snooze", g_variant_new_uint32(*request.snooze));
  // Given a builder for a{sv}, g_variant_new ends it itself, so `fields` needs no
  // g_variant_builder_end.
  return g_variant_new("(a{sv})", &fields);
}

}  // namespace

// Returns the exit status: 0 when the call succeeded and its output was written, otherwise 1 after
// a message or a failed write. It blocks throughout, first while the program starts and then for
// at most `call_wait`.
int run_remote(const RemoteRequest& request, const RemoteClient& client, Language language) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    say_error(std::string("cannot reach the session bus: ") +
              (error != nullptr ? error->message : "unknown error"));
    g_clear_error(&error);
    return 1;
  }
  if (auto failed = ensure_running(bus, client)) {
    say_error(*failed);
    g_object_unref(bus);
    return 1;
  }

  const char* method = "List";
  // Stays null for methods without arguments, which GDBus sends as an empty tuple.
  GVariant* args = nullptr;
  auto text = [](const std::string& value) {
    char* valid = g_utf8_make_valid(value.c_str(), static_cast<gssize>(value.size()));
    GVariant* v = g_variant_new("(s)", valid);
    g_free(valid);
    return v;
  };
  switch (request.verb) {
    case RemoteVerb::kList:
      method = "List";
      break;
    case RemoteVerb::kAdd:
      method = "Add";
      args = add_fields(request);
      break;
    case RemoteVerb::kRemove:
      method = "Remove";
      args = text(request.id);
      break;
    case RemoteVerb::kEnable:
    // Enable and disable are one method; its second argument is true for enable.
    case RemoteVerb::kDisable: {
      method = "SetEnabled";
      char* valid = g_utf8_make_valid(request.id.c_str(), static_cast<gssize>(request.id.size()));
      args = g_variant_new("(sb)", valid, request.verb == RemoteVerb::kEnable);
      g_free(valid);
      break;
    }
    case RemoteVerb::kSkip:
      method = "SkipNext";
      args = text(request.id);
      break;
    case RemoteVerb::kSnooze:
      method = "Snooze";
      break;
    case RemoteVerb::kStop:
      method = "Stop";
      break;
    case RemoteVerb::kNext:
      method = "NextAlarm";
      break;
  }
  // The temporary strings live until the end of this statement, so their c_str() pointers hold for
  // the whole blocking call. The call also consumes the floating `args`.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, client.bus_name.c_str(), std::string(kAlarmsObjectPath).c_str(),
      std::string(kAlarmsInterface).c_str(), method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(client.call_wait.count()), nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    // Removes the "GDBus.Error:" prefix and error name that GLib puts before a remote message,
    // leaving the text the service sent.
    if (error != nullptr && g_dbus_error_is_remote_error(error))
      g_dbus_error_strip_remote_error(error);
    say_error(error != nullptr ? error->message : "the call failed");
    g_clear_error(&error);
    return 1;
  }

  Json answer = variant_to_json(reply);
  g_variant_unref(reply);
  // Unwraps the reply: an Add reply holding one ID arrives as an array of one string and becomes
  // that string. An empty reply becomes null.
  const Json value = answer.is_array() && !answer.empty() ? answer[0] : Json();
  std::string out;
  switch (request.verb) {
    case RemoteVerb::kList:
      // The replace handler puts U+FFFD in place of invalid UTF-8, where the default one would
      // throw.
      out = request.json ? value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"
                         : format_alarm_list(value, language);
      break;
    case RemoteVerb::kAdd:
      out = (value.is_string() ? value.get<std::string>() : "") + "\n";
      break;
    case RemoteVerb::kNext:
      out = format_next_alarm(value, language);
      break;
    // Remove, enable, disable, skip, snooze and stop print nothing on success; the exit status is
    // their answer.
    default:
      break;
  }
  std::fputs(out.c_str(), stdout);
  // Output to a file or pipe is buffered, so a full disk may show only at the flush.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace sunhollow
