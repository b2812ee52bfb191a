// The host's own log lines, through GLib's structured logging: GLib's default writer
// sends them to the journal when standard error is connected to it (a systemd user
// session) and prints them on standard error otherwise.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sunhollow {

inline constexpr char kLogDomain[] = "Sunhollow";

// One line at `level`, with extra journal fields (upper-case names such as
// CODE_FILE) beside MESSAGE, PRIORITY and GLIB_DOMAIN; a PRIORITY among them
// replaces the one derived from the level.
void log_line(GLogLevelFlags level, std::string_view message,
              const std::vector<std::pair<std::string, std::string>>& fields = {});

// Whether SUNHOLLOW_DEBUG=1 asked for everything: the page's console at every
// level, and the host's informational lines.
bool debug_logging();

// Makes GLib's default writer keep this program's info and debug lines when
// debugging was asked for. Call once at start, before any thread runs.
void enable_debug_logging_if_asked();

}  // namespace sunhollow
