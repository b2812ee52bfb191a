// The program's log lines, through GLib's structured logging: GLib's default writer
// sends them to the journal when standard error is connected to it (a systemd user
// session) and prints them on standard error otherwise. Header only, so every layer
// (the shell as well as the system layer) logs the same way.
#pragma once

#include <glib.h>

#include <cstdlib>
#include <cstring>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sunhollow {

inline constexpr char kLogDomain[] = "Sunhollow";

// One line at `level`, with extra journal fields (upper-case names such as
// CODE_FILE) beside MESSAGE, PRIORITY and GLIB_DOMAIN; a PRIORITY among them
// replaces the one derived from the level.
//
// Whether SUNHOLLOW_DEBUG=1 asked for everything: debug_logging(). Making GLib's
// default writer keep this program's info and debug lines then:
// enable_debug_logging_if_asked(), once at start, before any thread runs.

namespace log_detail {

// syslog priorities, as journald expects them.
inline const char* priority_of(GLogLevelFlags level) {
  if (level & G_LOG_LEVEL_ERROR) return "3";
  if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) return "4";
  if (level & G_LOG_LEVEL_MESSAGE) return "5";
  if (level & G_LOG_LEVEL_INFO) return "6";
  return "7";
}

}  // namespace log_detail

inline void log_line(GLogLevelFlags level, std::string_view message,
                     const std::vector<std::pair<std::string, std::string>>& fields = {}) {
  // A NUL would end the text early for every writer.
  std::string text(message);
  for (char& c : text)
    if (c == '\0') c = ' ';
  std::vector<GLogField> all;
  all.push_back({"MESSAGE", text.c_str(), -1});
  bool priority_given = false;
  for (const auto& field : fields) priority_given = priority_given || field.first == "PRIORITY";
  if (!priority_given) all.push_back({"PRIORITY", log_detail::priority_of(level), -1});
  all.push_back({"GLIB_DOMAIN", kLogDomain, -1});
  for (const auto& [key, value] : fields)
    all.push_back({key.c_str(), value.data(), static_cast<gssize>(value.size())});
  g_log_structured_array(level, all.data(), all.size());
}

inline bool debug_logging() {
  const char* value = std::getenv("SUNHOLLOW_DEBUG");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

inline void enable_debug_logging_if_asked() {
  if (!debug_logging()) return;
  // GLib 2.74's default writer drops info and debug lines unless their domain is
  // named in G_MESSAGES_DEBUG; it reads the variable at every line.
  const char* named = std::getenv("G_MESSAGES_DEBUG");
  std::string domains = named != nullptr && named[0] != '\0' ? std::string(named) + " " : "";
  setenv("G_MESSAGES_DEBUG", (domains + kLogDomain).c_str(), 1);
}

}  // namespace sunhollow
