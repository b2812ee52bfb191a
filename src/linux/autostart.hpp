// The user's autostart entry: a desktop entry in $XDG_CONFIG_HOME/autostart that the
// session starts at login. Written whole through a temporary file and a rename, so a
// login never finds half an entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sunhollow {

// <config>/autostart, with <config> as for the other user files; nothing when there
// is no config directory.
std::optional<std::filesystem::path> autostart_dir();

// The value of an Exec key that runs exactly `argv`: each argument quoted as the
// desktop entry format asks when it holds a reserved character, and the string
// escapes of a key file applied last. Nothing when an argument cannot be carried:
// text that is not UTF-8, control characters, or "%".
std::optional<std::string> desktop_exec_value(const std::vector<std::string>& argv);

struct AutostartEntry {
  std::string name;
  std::string comment;
  std::string icon;
  std::string exec;  // already in Exec form, see desktop_exec_value
};

std::string autostart_entry_text(const AutostartEntry& entry);

// Writes `text` to `file`, creating its folder when missing. Answers an error text,
// or nothing on success.
std::optional<std::string> write_autostart_file(const std::filesystem::path& file,
                                                std::string_view text);

// Removes `file`; a file that is not there is no error.
std::optional<std::string> remove_autostart_file(const std::filesystem::path& file);

// Whether the session would start `file` at login: it is a readable desktop entry
// not switched off by Hidden=true or X-GNOME-Autostart-enabled=false.
bool autostart_file_enabled(const std::filesystem::path& file);

// The absolute path of the running executable, or an error text.
std::variant<std::filesystem::path, std::string> running_executable();

}  // namespace sunhollow
